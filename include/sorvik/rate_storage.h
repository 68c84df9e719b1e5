/* The saved rate-control meters of the main tree (GlobalState): one unsigned 32-bit rate per
 * network name, kept under "video.rate_control_storage." and the name unchanged. Unlike the
 * keypath setters, which only replace stored values, a save creates the name's entry. The
 * handle is borrowed and must hold a main tree; any other tree is SorvikResultInvalidArgument
 * "state is not a main state tree". Store failures: 5000 with the store error's text. */
#ifndef SORVIK_RATE_STORAGE_H
#define SORVIK_RATE_STORAGE_H

#include <stdbool.h>
#include <stdint.h>

#include "sorvik/export.h"
#include "sorvik/result.h"
#include "sorvik/runtime.h"

SORVIK_BEGIN_DECLS

/* Stores `rate` for `name` (NUL-terminated UTF-8) in the persistent store. */
SORVIK_EXPORT SorvikResult sorvik_rate_storage_set(sorvik_runtime_handle* state, const char* name, uint32_t rate);
/* The saved rate of `name`: *out_found false and *out_rate 0 for a name never saved (not an
 * error); a stored value that is not an unsigned 32-bit number is a store failure. */
SORVIK_EXPORT SorvikResult sorvik_rate_storage_get(sorvik_runtime_handle* state, const char* name, bool* out_found,
                                                   uint32_t* out_rate);

SORVIK_END_DECLS

#endif
