/* The engine's analytics client: one per process, started with the service's write key and the
 * application's context, fed events and identities that a background worker posts in batches,
 * and stopped at termination. Only sorvik_analytics_shutdown waits. */
#ifndef SORVIK_ANALYTICS_H
#define SORVIK_ANALYTICS_H

#include "sorvik/export.h"
#include "sorvik/result.h"

SORVIK_BEGIN_DECLS

/* In every function a null text argument gives -1 and a text that is not UTF-8 -2, both without
 * message, checked in parameter order; nothing reaches the client then. */

/* Starts the client. -1 without message while one runs; that one keeps its key and context. */
SORVIK_EXPORT SorvikResult sorvik_analytics_init(const char* write_key, const char* anonymous_id, const char* app_name,
                                                 const char* short_version, const char* build,
                                                 const char* bundle_identifier);
/* Queues one event. properties_json may be NULL; NULL or text that is not JSON sends {}. An
 * event the client cannot take (not started, queue full) is dropped; the result is still 0. */
SORVIK_EXPORT SorvikResult sorvik_analytics_track(const char* event_name, const char* properties_json);
/* Queues an identify command; dropped like an event. */
SORVIK_EXPORT SorvikResult sorvik_analytics_identify(const char* user_id);
/* Asks for the pending batch to be sent now. */
SORVIK_EXPORT SorvikResult sorvik_analytics_flush(void);
/* Sends what is pending, waits for the worker to end and forgets the client; nothing when none
 * runs. A later sorvik_analytics_init starts a new one. */
SORVIK_EXPORT SorvikResult sorvik_analytics_shutdown(void);

SORVIK_END_DECLS

#endif
