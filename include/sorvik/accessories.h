/* The accessory-store news: a warehouse over the main state tree polls the download server's
 * news document and keeps the news in the tree's node "accessories_warehouse", which the
 * application observes; marking the news as seen clears it until newer news appears.
 *
 * Every function returns a SorvikResult whose message, when present, belongs to the caller
 * (release it with sorvik_string_free). Codes: 0 success; -1 a NULL argument ("global_state can't
 * be null", "out can't be null", "warehouse can't be null"); -1000 a state handle of another tree
 * than the main one; 3008 a failure inside the call (a failed store read or write). */
#ifndef SORVIK_ACCESSORIES_H
#define SORVIK_ACCESSORIES_H

#include "sorvik/export.h"
#include "sorvik/result.h"
#include "sorvik/runtime.h"

SORVIK_BEGIN_DECLS

typedef struct tessa_accessories_warehouse_t tessa_accessories_warehouse_t;

/* A new warehouse over a clone of the main tree behind global_state (borrowed; the caller may
 * release it afterwards). *out is written only on success; release with
 * tessa_accessories_warehouse_free. */
SORVIK_EXPORT SorvikResult tessa_accessories_warehouse_new(const sorvik_runtime_handle* global_state,
                                                           tessa_accessories_warehouse_t** out);
/* Destroys the warehouse; NULL is an error (-1), not a no-operation. */
SORVIK_EXPORT SorvikResult tessa_accessories_warehouse_free(tessa_accessories_warehouse_t* warehouse);
/* Fetches the news document and updates the news; blocks for the whole exchange, so call it off
 * the main thread. A failed fetch is logged and still returns success. */
SORVIK_EXPORT SorvikResult tessa_accessories_warehouse_poll_network(const tessa_accessories_warehouse_t* warehouse);
/* Marks the announced news as seen. */
SORVIK_EXPORT SorvikResult tessa_accessories_warehouse_mark_new_items_as_seen(
    const tessa_accessories_warehouse_t* warehouse);

SORVIK_END_DECLS

#endif
