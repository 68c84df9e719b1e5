/* The byte queues of a peer-to-peer link, for the layer that owns its sockets. Per link two queues
 * run outbound (bytes the engine wants written to the link's coordinator or session-data socket)
 * and two inbound (bytes read from those sockets, for the engine). Coordinator queues hold nothing:
 * a put waits until the engine takes the chunk. Session-data queues hold 100 chunks.
 *
 * Every handle is a new clone of one queue end and belongs to the caller until its release; a
 * handle must not be released while a call on it runs. Out arguments are written only on code 0.
 * Log lines go out under the target "sorvik_ffi_shared::session". */
#ifndef SORVIK_EXTERNAL_SOCKET_H
#define SORVIK_EXTERNAL_SOCKET_H

#include <stddef.h>
#include <stdint.h>

#include "sorvik/connection_type.h"
#include "sorvik/export.h"
#include "sorvik/result.h"
#include "sorvik/session.h"

SORVIK_BEGIN_DECLS

typedef struct sorvik_session_external_outbound_receiver_t sorvik_session_external_outbound_receiver_t;
typedef struct sorvik_session_external_inbound_processor_t sorvik_session_external_inbound_processor_t;

/* One chunk taken from an outbound queue, exactly as the engine wrote it in one piece. Read it with
 * sorvik_session_get_bytes_slice; it stays valid, whatever else is released, until
 * sorvik_session_bytes_free. */
typedef struct sorvik_session_bytes_t {
  size_t capacity;
  uint8_t* data;
  size_t length;
} sorvik_session_bytes_t;

/* The four ends of the link of a peer-to-peer connection type: 3 (Wi-Fi) or 4 (USB). Any other type
 * gives -1000 with a message naming it; a type whose link has no queues 6000 without message. A null
 * argument gives -1 with the message "<name> can't be null"; nothing is written unless all four are
 * written. */
SORVIK_EXPORT SorvikResult sorvik_session_channels_external_collection(
    const sorvik_session_channels_t* channels, sorvik_session_connection_type_t connection_type,
    sorvik_session_external_outbound_receiver_t** coordinator_outbound_rx,
    sorvik_session_external_outbound_receiver_t** session_outbound_rx,
    sorvik_session_external_inbound_processor_t** coordinator_inbound_tx,
    sorvik_session_external_inbound_processor_t** session_inbound_tx);
/* Releases the four; the type only names the link in the log line. A null handle gives -1 with
 * its message and releases none. */
SORVIK_EXPORT SorvikResult sorvik_session_channels_external_collection_free(
    sorvik_session_connection_type_t connection_type, sorvik_session_external_outbound_receiver_t* coordinator_outbound_rx,
    sorvik_session_external_outbound_receiver_t* session_outbound_rx,
    sorvik_session_external_inbound_processor_t* coordinator_inbound_tx,
    sorvik_session_external_inbound_processor_t* session_inbound_tx);

/* The session's own ends, always those of the Wi-Fi link. Null arguments give -1: the first with a
 * message, the others without one (and an Error line). */
SORVIK_EXPORT SorvikResult sorvik_session_channels_get_external_coordinator_outbound_receiver(
    const sorvik_session_channels_t* channels, sorvik_session_external_outbound_receiver_t** receiver);
SORVIK_EXPORT SorvikResult sorvik_session_channels_get_external_session_outbound_receiver(
    const sorvik_session_channels_t* channels, sorvik_session_external_outbound_receiver_t** receiver);
SORVIK_EXPORT SorvikResult sorvik_session_channels_get_external_coordinator_inbound_processor(
    const sorvik_session_channels_t* channels, sorvik_session_external_inbound_processor_t** sender);
SORVIK_EXPORT SorvikResult sorvik_session_channels_get_external_session_inbound_processor(
    const sorvik_session_channels_t* channels, sorvik_session_external_inbound_processor_t** sender);

/* Single releases; each of a kind takes a handle of either role. NULL gives -1 with a message. */
SORVIK_EXPORT SorvikResult
sorvik_session_channels_external_coordinator_outbound_receiver_free(sorvik_session_external_outbound_receiver_t* receiver);
SORVIK_EXPORT SorvikResult
sorvik_session_channels_external_session_outbound_receiver_free(sorvik_session_external_outbound_receiver_t* receiver);
SORVIK_EXPORT SorvikResult
sorvik_session_channels_external_coordinator_inbound_processor_free(sorvik_session_external_inbound_processor_t* sender);
SORVIK_EXPORT SorvikResult
sorvik_session_channels_external_session_inbound_processor_free(sorvik_session_external_inbound_processor_t* sender);

/* Copies the bytes into one chunk (none for length 0) and puts it on the processor's own queue,
 * waiting as long as the queue is full. bytes may be NULL only when length is 0. A null processor
 * gives -1; a queue the engine no longer reads -1000 without message. */
SORVIK_EXPORT SorvikResult sorvik_session_external_coordinator_process_inbound(
    const sorvik_session_external_inbound_processor_t* processor, const uint8_t* bytes, size_t length);
SORVIK_EXPORT SorvikResult sorvik_session_external_session_process_inbound(
    const sorvik_session_external_inbound_processor_t* processor, const uint8_t* bytes, size_t length);

/* The next outbound chunk, waiting at most timeout_ms (0: only one already waiting). 6001 when none
 * came in time, 6002 once the queue is empty and the engine's end is gone. */
SORVIK_EXPORT SorvikResult sorvik_session_external_get_outbound_receiver_bytes(
    const sorvik_session_external_outbound_receiver_t* receiver, sorvik_session_bytes_t** bytes, uint64_t timeout_ms);

/* The chunk's bytes, borrowed until the buffer is released. Null arguments: -1 and an Error line. */
SORVIK_EXPORT SorvikResult sorvik_session_get_bytes_slice(const sorvik_session_bytes_t* bytes, const uint8_t** data,
                                                          size_t* data_len);
/* NULL does nothing. */
SORVIK_EXPORT void sorvik_session_bytes_free(sorvik_session_bytes_t* bytes);

SORVIK_END_DECLS

#endif
