/* The state store's C interface: typed and JSON access by keypath through a runtime handle,
 * defaults, type queries, reset, subscribers, filtered observers, multi-subscribers and property
 * iteration.
 *
 * Conventions: pointer arguments are checked first, in argument order; the first null one gives
 * SorvikResultInvalidArgument with the message "<argument> can't be null". Out arguments are
 * written only on success. Keypaths are NUL-terminated UTF-8, borrowed for the call. Every handle,
 * record and string handed out belongs to the caller and has its own release function; strings
 * are released with sorvik_string_free. A receive that finds no event (time limit reached, or
 * the store gone) succeeds with a null record. */
#ifndef SORVIK_RUNTIME_H
#define SORVIK_RUNTIME_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "sorvik/export.h"
#include "sorvik/result.h"

SORVIK_BEGIN_DECLS

/* Value-type tags of a keypath. */
enum {
  SorvikTypeCustom = 0, /* named by SorvikType.name */
  SorvikTypeBool = 1,
  SorvikTypeF32 = 2,
  SorvikTypeI8 = 3,
  SorvikTypeI32 = 4,
  SorvikTypeU8 = 5,
  SorvikTypeU32 = 6,
  SorvikTypeChar = 7,
  SorvikTypeString = 8
};

/* The value type of a keypath; `name` (NUL-terminated UTF-8) is set only for SorvikTypeCustom and
 * is owned by the record. Released with sorvik_runtime_type_free. */
typedef struct SorvikType {
  uint32_t tag;
  char* name;
} SorvikType;

/* One change, or one property of an iterator: both fields owned by the record, released together
 * with sorvik_runtime_event_free. */
typedef struct SorvikStateSyncEvent {
  char* keypath;
  SorvikType* type;
} SorvikStateSyncEvent;

/* One change seen by a multi-subscriber: the id its source got from
 * sorvik_statesync_multi_subscriber_add. Released with sorvik_statesync_event_with_source_free. */
typedef struct SorvikStateSyncEventWithSource {
  uint64_t source;
  char* keypath;
} SorvikStateSyncEventWithSource;

/* Side that publishes a synced key. */
enum { SorvikOriginClient = 0, SorvikOriginServer = 1, SorvikOriginEither = 2 };

/* The handle of one opened state tree. C code may call it sorvik_runtime; C++ code cannot (that
 * name is the engine's namespace), so the functions spell it sorvik_runtime_handle. */
typedef struct sorvik_runtime_handle sorvik_runtime_handle;
#ifndef __cplusplus
typedef sorvik_runtime_handle sorvik_runtime;
#endif
typedef struct sorvik_runtime_subscriber sorvik_runtime_subscriber;
typedef struct sorvik_runtime_filtered_observer sorvik_runtime_filtered_observer;
typedef struct sorvik_statesync_multi_subscriber sorvik_statesync_multi_subscriber;
typedef struct sorvik_runtime_iter sorvik_runtime_iter;

/* --- runtime handles --- */

/* Drops the tree the handle owns; NULL does nothing. Subscribers, filtered observers and
 * iterators made from the handle stay safe to use and free: afterwards they report no event. */
SORVIK_EXPORT SorvikResult sorvik_runtime_free(sorvik_runtime_handle* runtime);
/* Resets every key of the tree to its default; flag 1 also overwrites stored persistent values. */
SORVIK_EXPORT SorvikResult sorvik_statesync_reset(sorvik_runtime_handle* state_sync, uint8_t flag);

/* --- typed values --- */

SORVIK_EXPORT SorvikResult sorvik_runtime_get_bool(sorvik_runtime_handle* runtime, const char* keypath, bool* out);
SORVIK_EXPORT SorvikResult sorvik_runtime_get_f32(sorvik_runtime_handle* runtime, const char* keypath, float* out);
SORVIK_EXPORT SorvikResult sorvik_runtime_get_i32(sorvik_runtime_handle* runtime, const char* keypath, int32_t* out);
SORVIK_EXPORT SorvikResult sorvik_runtime_get_u32(sorvik_runtime_handle* runtime, const char* keypath, uint32_t* out);
SORVIK_EXPORT SorvikResult sorvik_runtime_get_u8(sorvik_runtime_handle* runtime, const char* keypath, uint8_t* out);
/* A new string (release with sorvik_string_free): the text of a string value, without quotes. */
SORVIK_EXPORT SorvikResult sorvik_runtime_get_str(sorvik_runtime_handle* runtime, const char* keypath, char** out);
/* A new string (release with sorvik_string_free): the stored JSON text, exactly as stored. */
SORVIK_EXPORT SorvikResult sorvik_runtime_get_json(sorvik_runtime_handle* runtime, const char* keypath, char** out);
SORVIK_EXPORT SorvikResult sorvik_runtime_is_default(sorvik_runtime_handle* runtime, const char* keypath, bool* out);
/* A new type record, released with sorvik_runtime_type_free. */
SORVIK_EXPORT SorvikResult sorvik_runtime_get_type(sorvik_runtime_handle* runtime, const char* keypath, SorvikType** out);
SORVIK_EXPORT SorvikResult sorvik_runtime_reset_default(sorvik_runtime_handle* runtime, const char* keypath);

/* Writes replace a value that is already stored; a value that does not read as the keypath's
 * type is refused (SorvikResultStateSyncError) and nothing changes. */
SORVIK_EXPORT SorvikResult sorvik_runtime_set_bool(sorvik_runtime_handle* runtime, const char* keypath, bool value);
SORVIK_EXPORT SorvikResult sorvik_runtime_set_f32(sorvik_runtime_handle* runtime, const char* keypath, float value);
SORVIK_EXPORT SorvikResult sorvik_runtime_set_i32(sorvik_runtime_handle* runtime, const char* keypath, int32_t value);
SORVIK_EXPORT SorvikResult sorvik_runtime_set_u32(sorvik_runtime_handle* runtime, const char* keypath, uint32_t value);
SORVIK_EXPORT SorvikResult sorvik_runtime_set_u8(sorvik_runtime_handle* runtime, const char* keypath, uint8_t value);
SORVIK_EXPORT SorvikResult sorvik_runtime_set_str(sorvik_runtime_handle* runtime, const char* keypath, const char* val);
/* Stores the JSON text unchanged (spacing included) once it reads as the keypath's type. */
SORVIK_EXPORT SorvikResult sorvik_runtime_set_json(sorvik_runtime_handle* runtime, const char* keypath, const char* json_str);
SORVIK_EXPORT SorvikResult sorvik_runtime_set_json_from_buf(sorvik_runtime_handle* runtime, const char* keypath,
                                                            const uint8_t* data, size_t length);

/* NULL does nothing; otherwise frees the name (custom types) and the record. */
SORVIK_EXPORT void sorvik_runtime_type_free(SorvikType* type);

/* --- subscribers and observers --- */

/* Every change of the runtime's store from now on. */
SORVIK_EXPORT SorvikResult sorvik_runtime_subscriber_new(sorvik_runtime_handle* runtime, sorvik_runtime_subscriber** out);
/* Only the changes of the keys that `origin` (SorvikOrigin*) syncs. */
SORVIK_EXPORT SorvikResult sorvik_runtime_synced_subscriber_new(sorvik_runtime_handle* runtime, uint32_t origin,
                                                                sorvik_runtime_filtered_observer** out);
/* Blocks until the next change; a null record when the store is gone. */
SORVIK_EXPORT SorvikResult sorvik_runtime_subscriber_recv(sorvik_runtime_subscriber* subscriber,
                                                          SorvikStateSyncEvent** out);
/* Waits at most `timeout_ms`; 0 still takes a change that is already queued. */
SORVIK_EXPORT SorvikResult sorvik_runtime_subscriber_recv_timeout(sorvik_runtime_subscriber* subscriber,
                                                                  uint64_t timeout_ms, SorvikStateSyncEvent** out);
SORVIK_EXPORT SorvikResult sorvik_runtime_filtered_observer_recv(sorvik_runtime_filtered_observer* observer,
                                                                 SorvikStateSyncEvent** out);
/* One deadline across dropped events; 0 never yields an event. */
SORVIK_EXPORT SorvikResult sorvik_runtime_filtered_observer_recv_timeout(sorvik_runtime_filtered_observer* observer,
                                                                         uint64_t timeout_ms,
                                                                         SorvikStateSyncEvent** out);
SORVIK_EXPORT SorvikResult sorvik_runtime_subscriber_free(sorvik_runtime_subscriber* subscriber);
SORVIK_EXPORT SorvikResult sorvik_runtime_filtered_observer_free(sorvik_runtime_filtered_observer* observer);
/* NULL does nothing. */
SORVIK_EXPORT void sorvik_runtime_event_free(SorvikStateSyncEvent* event);

/* --- multi-subscribers --- */

SORVIK_EXPORT SorvikResult sorvik_statesync_multi_subscriber_new(sorvik_statesync_multi_subscriber** out);
/* Adds every change of `state`'s store as a new source; ids are 0, 1, 2 ... in the order of adding.
 * Not while another thread receives on the same multi-subscriber. */
SORVIK_EXPORT SorvikResult sorvik_statesync_multi_subscriber_add(sorvik_statesync_multi_subscriber* subscriber,
                                                                 sorvik_runtime_handle* state, uint64_t* id_out);
/* Blocks until a source has a change. A source whose store is gone is reported once with a null
 * record and not waited on again; when every source is gone, SorvikResultEmptyChannel. */
SORVIK_EXPORT SorvikResult sorvik_statesync_multi_subscriber_recv(sorvik_statesync_multi_subscriber* subscriber,
                                                                  SorvikStateSyncEventWithSource** out);
SORVIK_EXPORT SorvikResult sorvik_statesync_multi_subscriber_free(sorvik_statesync_multi_subscriber* subscriber);
SORVIK_EXPORT SorvikResult sorvik_statesync_event_with_source_free(SorvikStateSyncEventWithSource* event);

/* --- property iteration --- */

/* A snapshot of every stored entry (persistent ones first). */
SORVIK_EXPORT SorvikResult sorvik_runtime_iter_new(sorvik_runtime_handle* runtime, sorvik_runtime_iter** out);
/* The next entry; a null record at the end. An entry the tree does not know (reserved keys of the
 * store file) gives SorvikResultStateSyncError for its step, and the next step goes on. */
SORVIK_EXPORT SorvikResult sorvik_runtime_iter_next(sorvik_runtime_iter* iter, SorvikStateSyncEvent** out);
SORVIK_EXPORT SorvikResult sorvik_runtime_iter_free(sorvik_runtime_iter* iter);

SORVIK_END_DECLS

#endif
