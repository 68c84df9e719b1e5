/* The pairing store of a running server manager, for peers paired over a peer-to-peer link:
 * our own peer record as JSON, approving a peer given as JSON, and whether a peer is paired.
 *
 * A peer record is one compact JSON object {"peer_id","name","hash","last_seen"} in this order,
 * the id a lower-case hyphenated UUID. Null pointer arguments give -1 with the message
 * "<name> can't be null"; out arguments are written only when the result is 0; messages and the
 * JSON text are released with sorvik_string_free. Any thread may call these while the manager
 * runs. */
#ifndef SORVIK_PEER_IDENTITY_H
#define SORVIK_PEER_IDENTITY_H

#include <stdbool.h>

#include "sorvik/export.h"
#include "sorvik/result.h"
#include "sorvik/server_manager.h"

SORVIK_BEGIN_DECLS

/* Our own peer record. -1000 "Error fetching our peer info" when the store cannot give it. */
SORVIK_EXPORT SorvikResult sorvik_server_get_our_peer_json(sorvik_server_manager_t* server, char** json);

/* Authorizes the peer of `json` for good; the store file is written before this returns.
 * -2 for text that is not UTF-8; -1 with the parser's text for a text that is not a full peer
 * record; 5000 "authorization error" when the store refuses or cannot save. A failure changes
 * nothing. */
SORVIK_EXPORT SorvikResult sorvik_server_approve_peer_json(sorvik_server_manager_t* server, const char* json);

/* Whether `peer_id` (UUID text) is among the authorized peers. -1 without message for text that
 * is not UTF-8 or not a UUID. */
SORVIK_EXPORT SorvikResult sorvik_server_is_paired(sorvik_server_manager_t* server, const char* peer_id,
                                                   bool* paired);

SORVIK_END_DECLS

#endif
