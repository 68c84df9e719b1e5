/* Creating state trees without a server: over a store kept only in memory, or by rebuilding an
 * application's main store file from scratch, and where that file lies. Origins: 0 Client,
 * 1 Server, 2 Either. */
#ifndef SORVIK_STATE_STORE_H
#define SORVIK_STATE_STORE_H

#include <stdint.h>

#include "sorvik/app_info.h"
#include "sorvik/export.h"
#include "sorvik/result.h"
#include "sorvik/runtime.h"

SORVIK_BEGIN_DECLS

/* A new main tree (GlobalState) over an in-memory store: every key at its default, nothing
 * reaches a file. Release with sorvik_runtime_free. */
SORVIK_EXPORT SorvikResult sorvik_global_state_new_in_memory(sorvik_runtime_handle** out);
/* The same for the tablet-companion schema (TovelState). */
SORVIK_EXPORT SorvikResult sorvik_tovel_state_new_in_memory(sorvik_runtime_handle** out);
/* Deletes the main store file of app_info's identity for origin (1 Server, or 0 Client), creates
 * a new one with every key at its default and the application-info node set up, and closes it.
 * app_info is borrowed. Failures: 5000 with the store error's text. */
SORVIK_EXPORT SorvikResult sorvik_global_state_rebuild(const sorvik_appinfo_t* app_info, uint32_t origin);
/* The path of that store file, as a new string (release with sorvik_string_free). Nothing is
 * created. */
SORVIK_EXPORT SorvikResult sorvik_state_sync_get_path(const sorvik_appinfo_t* app_info, uint32_t origin,
                                                      char** out_path);
/* The path of that store file's backup (beside it, the last extension replaced by "bak"), as a
 * new string (release with sorvik_string_free). Nothing is created. */
SORVIK_EXPORT SorvikResult sorvik_state_sync_get_backup_path(const sorvik_appinfo_t* app_info, uint32_t origin,
                                                             char** out_path);

/* Writes the persistent values of the tree `state` (borrowed) to its store file and then to the
 * backup beside it, now, whatever else holds the store; a tree kept only in memory succeeds at
 * once. Failures: 5000 with the write error's text. */
SORVIK_EXPORT SorvikResult sorvik_state_sync_save(sorvik_runtime_handle* state);

SORVIK_END_DECLS

#endif
