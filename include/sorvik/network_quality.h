/* Handles on a session's shared link-quality record and the plain snapshots read through them.
 *
 * A handle holds one reference on the record (or none); the record lives as long as any handle or
 * the connection data refers to it, and a read always sees its live values. Snapshots are
 * immutable copies the caller owns. Any function may be called from any thread; a handle must not
 * be released while a call on it runs. */
#ifndef SORVIK_NETWORK_QUALITY_H
#define SORVIK_NETWORK_QUALITY_H

#include <stddef.h>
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

/* A stream link's send backlog as its write thread last published it; all zeros but `stream` until
 * its first write. `at_ns` is the steady (monotonic) clock of this process, in nanoseconds. */
typedef struct sorvik_send_backlog_t {
  int64_t at_ns;    /* of the write thread's last write */
  uint64_t written; /* bytes handed to the socket since the link started */
  uint64_t waiting; /* bytes queued for the socket and not yet handed to it, as of this call */
  uint8_t stream;   /* 1: the link has a write thread's backlog (a stream link) */
  uint8_t measured; /* 1: the write thread has written; the three fields above hold */
} sorvik_send_backlog_t;

/* Fills *out (zeroed first). A NULL handle or out gives -1; a handle without a record, or
 * a poisoned record, gives 0 and a zeroed *out. */
SORVIK_EXPORT SorvikResult sorvik_session_get_send_backlog(const sorvik_network_quality_lock_t* lock,
                                                           sorvik_send_backlog_t* out);
/* Moves the kernel's delivery-rate estimates (bytes per second, taken while the link was kept busy)
 * gathered since the last take into rates[0..capacity), the oldest first, and sets *count; the
 * oldest of those that do not fit are dropped. Same answers as above for NULL and empty handles (*count 0); a NULL
 * rates is refused only when capacity is not 0. */
SORVIK_EXPORT SorvikResult sorvik_session_take_delivery_rates(const sorvik_network_quality_lock_t* lock,
                                                              double* rates, size_t capacity, size_t* count);

/* A new handle on the same record; a NULL handle gives -1 without message. */
SORVIK_EXPORT SorvikResult sorvik_session_network_quality_lock_clone(const sorvik_network_quality_lock_t* lock,
                                                                    sorvik_network_quality_lock_t** out);
SORVIK_EXPORT void sorvik_session_network_quality_lock_free(sorvik_network_quality_lock_t* lock);

SORVIK_END_DECLS

#endif
