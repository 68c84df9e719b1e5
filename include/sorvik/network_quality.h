/* Handles on a session's shared link-quality record and the plain snapshots read through them.
 *
 * A handle holds one reference on the record (or none); the record lives as long as any handle or
 * the connection data refers to it, and a read always sees its live values. Snapshots are
 * immutable copies the caller owns. Any function may be called from any thread; a handle must not
 * be released while a call on it runs. */
#ifndef SORVIK_NETWORK_QUALITY_H
#define SORVIK_NETWORK_QUALITY_H

#include <stdint.h>

#include "sorvik/connection_type.h"
#include "sorvik/export.h"
#include "sorvik/result.h"

SORVIK_BEGIN_DECLS

typedef struct sorvik_network_quality_lock_t sorvik_network_quality_lock_t;

/* Times in milliseconds, throughputs in bytes per second; 48 bytes. */
typedef struct sorvik_network_quality_t {
  double rtt;
  double last_rtt;
  double signal_rtt;
  double throughput_avg;
  double last_throughput;
  sorvik_session_connection_type_t connection_type;
} sorvik_network_quality_t;

/* A NULL handle gives -1 without message. A handle without a record, or a record whose writer
 * failed while holding it, gives 0 and leaves *out as it was: preset it to NULL. */
SORVIK_EXPORT SorvikResult sorvik_session_get_network_quality(const sorvik_network_quality_lock_t* lock,
                                                             sorvik_network_quality_t** out);
SORVIK_EXPORT void sorvik_session_network_quality_free(sorvik_network_quality_t* snapshot);

/* A new handle on the same record; a NULL handle gives -1 without message. */
SORVIK_EXPORT SorvikResult sorvik_session_network_quality_lock_clone(const sorvik_network_quality_lock_t* lock,
                                                                    sorvik_network_quality_lock_t** out);
SORVIK_EXPORT void sorvik_session_network_quality_lock_free(sorvik_network_quality_lock_t* lock);

SORVIK_END_DECLS

#endif
