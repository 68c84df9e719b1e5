/* The server manager: create it for one application flavour, start it, send it controls, and
 * stop it; and state-tree handles over the live state it serves.
 *
 * Conventions of these functions:
 * - Pointer arguments are checked first, in order; a null one gives -1 and nothing else happens.
 *   Each function says how it reports that: with the message "<name> can't be null", with an
 *   Error log line "Invalid <name> argument" and no message, or silently.
 * - Out arguments are written only when the result is 0.
 * - A failure inside a function comes back as 3008 with its text; an engine operation that fails
 *   without a code of its own as -1000 with its text. Messages are released with
 *   sorvik_string_free.
 * - The constructors take over the application-information record once their argument check has
 *   passed, whatever the result; the caller must not release it afterwards.
 * - A manager handle is released exactly once, by sorvik_server_manager_stop or by
 *   sorvik_server_manager_free, and never used again. Controls and the state functions may be
 *   called from several threads at once; stop and free may not overlap any other call on the
 *   same handle. */
#ifndef SORVIK_SERVER_MANAGER_H
#define SORVIK_SERVER_MANAGER_H

#include <stdbool.h>
#include <stdint.h>

#include "sorvik/app_info.h"
#include "sorvik/connection_type.h"
#include "sorvik/export.h"
#include "sorvik/result.h"
#include "sorvik/runtime.h"

SORVIK_BEGIN_DECLS

typedef struct sorvik_server_manager_t sorvik_server_manager_t;

/* Creation results: 0 and *server set; -6 "AppMutex error: ..." when another instance runs;
 * 3010 (operating system too old) and 4000 (screen capture unsupported) without message, each with
 * an Error line; 5001 "<stored version>,<newest known version>" when the state store was written
 * by a newer build (the file is left as it is); 3008 "Error creating server manager: ..." for
 * anything else. */

/* The desktop flavour (the display product's when app_info names it). Null arguments: -1,
 * silently. */
SORVIK_EXPORT SorvikResult sorvik_server_manager_new(sorvik_server_manager_t** server, sorvik_appinfo_t* app_info);
/* The sketching flavour, whose input goes to the application. Null arguments: message form. */
SORVIK_EXPORT SorvikResult sorvik_server_manager_new_for_kestrel_sketch(sorvik_server_manager_t** server,
                                                                         sorvik_appinfo_t* app_info);
/* The tablet-companion flavour, with its application-specific state. Null arguments: message form. */
SORVIK_EXPORT SorvikResult sorvik_server_manager_new_for_tovel(sorvik_server_manager_t** server,
                                                               sorvik_appinfo_t* app_info);

/* The file at fault in this process's latest creation of a manager: a state store or its backup,
 * the pairing store or the private key's item that exists but could not be opened or read (or, for
 * the key, holds bytes that are not UTF-8), with the reason ("Is a directory", "stored password is
 * not valid UTF-8"). 0 with *path and *reason set (each released with sorvik_string_free), or both
 * NULL when the latest creation succeeded, failed for another reason or none was made. Any thread
 * may call it, once creation has returned. Null arguments: message form. */
SORVIK_EXPORT SorvikResult sorvik_server_manager_creation_file_fault(char** path, char** reason);

/* Starts the manager's thread on discovery port 44555; the first event is the pairing code. A
 * second start gives 3008 "attempted to start an already started server". Log form. */
SORVIK_EXPORT SorvikResult sorvik_server_manager_start(sorvik_server_manager_t* server);
/* Stops the manager (started or not), waits for its thread, saves the stores and releases the
 * handle; 0. Log form. */
SORVIK_EXPORT SorvikResult sorvik_server_manager_stop(sorvik_server_manager_t* server);
/* As stop; NULL does nothing. */
SORVIK_EXPORT void sorvik_server_manager_free(sorvik_server_manager_t* server);

/* Controls: each queues one command for the manager's thread and returns at once with 0. Before
 * start they give 3008 "attempted to use server's controls without starting it". Once the thread
 * has ended each reports its own failure, as stated. Log form unless stated. */

/* The answer to a pairing request. Ended: -1000 "Error approving: ...". */
SORVIK_EXPORT SorvikResult sorvik_server_manager_approve_pairing(sorvik_server_manager_t* server, bool approved);
/* Ended: -1000 "Error disconnecting: ...". */
SORVIK_EXPORT SorvikResult sorvik_server_manager_disconnect(sorvik_server_manager_t* server);
/* Ended: -1000 "Failed to set connectivity enabled to `<true|false>`: ...". */
SORVIK_EXPORT SorvikResult sorvik_server_manager_set_connectivity_enabled(sorvik_server_manager_t* server,
                                                                          bool enabled);
/* The answer to a metered-throughput request, in bytes per second. Ended: -1000 "Error updating
 * metered throughput: ...". */
SORVIK_EXPORT SorvikResult sorvik_server_manager_update_metered_throughput(sorvik_server_manager_t* server,
                                                                           uint32_t bytes_per_second);
/* Whether the application's own peer-to-peer runtime is available, for a P2PWiFi or P2PUSB link;
 * any other type gives -1000 and queues nothing. Ended: 6000 "Unable to set external socket mode:
 * ...". Message form. */
SORVIK_EXPORT SorvikResult sorvik_server_manager_external_socket_runtime_available(
    sorvik_server_manager_t* server, bool available, sorvik_session_connection_type_t connection_type);
/* Resets every connectivity setting to its default, stored values included; works before start
 * too and does not go through the manager's thread; 0. */
SORVIK_EXPORT SorvikResult sorvik_server_manager_reset_network_prefs(sorvik_server_manager_t* server);
/* Forgets the pairing authorisations. Ended: 3011 "Unable to reset pairing, server is stopped". */
SORVIK_EXPORT SorvikResult sorvik_server_manager_reset_network_secret(sorvik_server_manager_t* server);
/* Asks the connected client to crash itself, for testing. Ended: -1000 "Error sending client
 * crash: ...". */
SORVIK_EXPORT SorvikResult sorvik_server_test_client_crash(sorvik_server_manager_t* server);

/* State handles: a new handle (release with sorvik_runtime_free) over the manager's live state.
 * Writes through it reach the manager and every other handle, and it stays usable after the
 * manager is stopped. Neither goes through the manager's thread; both work before start. */

/* The main tree. Log form. */
SORVIK_EXPORT SorvikResult sorvik_server_get_global_state(sorvik_server_manager_t* server,
                                                          sorvik_runtime_handle** state);
/* The flavour's application-specific tree; 3006 "the ServerManager passed as arg didn't register
 * an app-specific state" when it has none. Message form. */
SORVIK_EXPORT SorvikResult sorvik_server_get_app_state(sorvik_server_manager_t* server,
                                                       sorvik_runtime_handle** state);

SORVIK_END_DECLS

#endif
