/* What the application gets of a connected client: its session channel set and the server-side
 * part, from which the input receiver and link-quality handles are taken.
 *
 * The record belongs to the application until sorvik_conn_data_free. Every handle taken from it
 * holds its own reference and outlives it. Null pointer arguments give -1 with the message
 * "<name> can't be null", checked in argument order. */
#ifndef SORVIK_CONN_DATA_H
#define SORVIK_CONN_DATA_H

#include <stdint.h>

#include "sorvik/export.h"
#include "sorvik/network_quality.h"
#include "sorvik/result.h"
#include "sorvik/session.h"

SORVIK_BEGIN_DECLS

typedef struct sorvik_server_data_t sorvik_server_data_t;
typedef struct sorvik_conn_data_ffi_input_receiver_t sorvik_conn_data_ffi_input_receiver_t;

typedef struct sorvik_conn_data_t {
  sorvik_session_channels_t* session_channels; /* owned; may be NULL */
  sorvik_server_data_t* server_data;           /* owned, opaque; may be NULL */
} sorvik_conn_data_t;

/* Size of one input record. */
#define SORVIK_INPUT_EVENT_SIZE 40

/* Releases the channel set, then the server data, then the record. */
SORVIK_EXPORT SorvikResult sorvik_conn_data_free(sorvik_conn_data_t* conn_data);

SORVIK_EXPORT SorvikResult sorvik_conn_data_get_ffi_input_receiver(const sorvik_conn_data_t* conn_data,
                                                                  sorvik_conn_data_ffi_input_receiver_t** receiver);
/* Blocks until a record arrives and copies its 40 bytes into event. Once the session's services
 * have ended and the queue is drained: -1000 with a message, on every later call. A NULL event
 * gives -1 "event can't be null". All handles of a connection share one queue; each record goes
 * to one of them. */
SORVIK_EXPORT SorvikResult sorvik_conn_data_ffi_input_receiver_recv(
    const sorvik_conn_data_ffi_input_receiver_t* receiver, uint8_t* event);
SORVIK_EXPORT SorvikResult sorvik_conn_data_ffi_input_receiver_free(sorvik_conn_data_ffi_input_receiver_t* receiver);

/* Released with sorvik_session_network_quality_lock_free. */
SORVIK_EXPORT SorvikResult sorvik_conn_data_get_network_quality_lock(const sorvik_conn_data_t* conn_data,
                                                                    sorvik_network_quality_lock_t** network_quality_lock);

SORVIK_END_DECLS

#endif
