/* The channel set of a connected session and the handles taken from it: senders of reliable and
 * datagram messages, receivers of the batches of messages no engine service has claimed and of the
 * reports of lost datagrams, and their release functions.
 *
 * Every handle is a new clone of one end of an engine queue: it outlives the set it came from and
 * belongs to the caller until its release function. All handles of one kind share one queue;
 * several receivers of one queue compete, each batch going to exactly one of them. Any function may
 * be called from any thread; a handle must not be released while a call on it runs.
 *
 * Conventions: a function returning a SorvikResult checks its pointer arguments first (a null one
 * gives -1 without message); out arguments are written only on code 0; release functions accept
 * NULL and return nothing. Receiving calls block without a time-out. */
#ifndef SORVIK_SESSION_H
#define SORVIK_SESSION_H

#include <stddef.h>
#include <stdint.h>

#include "sorvik/export.h"
#include "sorvik/message.h"
#include "sorvik/result.h"

SORVIK_BEGIN_DECLS

/* Opaque; owned by the connection data it comes with. */
typedef struct sorvik_session_channels_t sorvik_session_channels_t;

/* The two sender kinds share one representation, and so do the two message receiver kinds: each
 * release function of a pair accepts either handle of it. */
typedef struct sorvik_session_sender_t sorvik_session_stream_sender_t;
typedef struct sorvik_session_sender_t sorvik_session_dgram_sender_t;
typedef struct sorvik_session_receiver_t sorvik_session_stream_receiver_t;
typedef struct sorvik_session_receiver_t sorvik_session_dgram_receiver_t;
typedef struct sorvik_session_lost_receiver_t sorvik_session_lost_receiver_t;

/* Called once per message, on the iterating thread; the message now belongs to the callback's
 * owner (sorvik_message_free). */
typedef void (*sorvik_session_message_callback_t)(void* context, sorvik_message_t* message);
/* A lost datagram: msg_id in bits 0-31, the message type in 32-39, the channel in 40-47. */
typedef void (*sorvik_session_lost_message_callback_t)(void* context, uint64_t report);

/* NULL set or out argument: -1 (the stream sender also logs "Server: null channel or sender"). */
SORVIK_EXPORT SorvikResult sorvik_session_channels_get_stream_sender(const sorvik_session_channels_t* channels,
                                                                    sorvik_session_stream_sender_t** sender);
SORVIK_EXPORT SorvikResult sorvik_session_channels_get_dgram_sender(const sorvik_session_channels_t* channels,
                                                                   sorvik_session_dgram_sender_t** sender);
SORVIK_EXPORT SorvikResult sorvik_session_channels_get_stream_receiver(const sorvik_session_channels_t* channels,
                                                                      sorvik_session_stream_receiver_t** receiver);
SORVIK_EXPORT SorvikResult sorvik_session_channels_get_dgram_receiver(const sorvik_session_channels_t* channels,
                                                                     sorvik_session_dgram_receiver_t** receiver);
/* A set without a lost-message receiver gives 0 and leaves *receiver as it was: preset it to NULL. */
SORVIK_EXPORT SorvikResult sorvik_session_channels_get_lost_receiver(const sorvik_session_channels_t* channels,
                                                                    sorvik_session_lost_receiver_t** receiver);

/* Queue one message (a copy of the payload), waiting while the queue is full. Channel 12 and up
 * gives -1, a payload over 65535 bytes -5, a queue nobody reads any more -1000 without message.
 * payload may be NULL only when payload_len is 0. */
SORVIK_EXPORT SorvikResult sorvik_session_stream_sender_send(const sorvik_session_stream_sender_t* sender,
                                                            uint8_t channel, uint8_t msg_type, const uint8_t* payload,
                                                            size_t payload_len);
/* msg_id, any value, comes back in the lost-message report of this datagram. */
SORVIK_EXPORT SorvikResult sorvik_session_dgram_sender_send(const sorvik_session_dgram_sender_t* sender,
                                                           uint8_t channel, uint8_t msg_type, uint32_t msg_id,
                                                           const uint8_t* payload, size_t payload_len);

/* Wait for the next batch and hand each of its messages, in order, to the callback. Once the queue
 * is empty and has no sender left: -1000 with the reason. A NULL callback still takes one batch
 * (dropped) and gives -1. */
SORVIK_EXPORT SorvikResult sorvik_session_stream_iter_message_batch(const sorvik_session_stream_receiver_t* receiver,
                                                                   void* context,
                                                                   sorvik_session_message_callback_t callback);
SORVIK_EXPORT SorvikResult sorvik_session_dgram_iter_message_batch(const sorvik_session_dgram_receiver_t* receiver,
                                                                  void* context,
                                                                  sorvik_session_message_callback_t callback);
SORVIK_EXPORT SorvikResult sorvik_session_dgram_iter_lost_message_batch(
    const sorvik_session_lost_receiver_t* receiver, void* context, sorvik_session_lost_message_callback_t callback);
/* Wait for the next batch; its first message goes to *message, the others are released. */
SORVIK_EXPORT SorvikResult sorvik_session_dgram_receiver_recv(const sorvik_session_dgram_receiver_t* receiver,
                                                             sorvik_message_t** message);

SORVIK_EXPORT void sorvik_session_stream_sender_free(sorvik_session_stream_sender_t* sender);
SORVIK_EXPORT void sorvik_session_dgram_sender_free(sorvik_session_dgram_sender_t* sender);
SORVIK_EXPORT void sorvik_session_stream_receiver_free(sorvik_session_stream_receiver_t* receiver);
SORVIK_EXPORT void sorvik_session_dgram_receiver_free(sorvik_session_dgram_receiver_t* receiver);
SORVIK_EXPORT void sorvik_session_lost_receiver_free(sorvik_session_lost_receiver_t* receiver);
/* Releases every queue end the set holds; handles taken from it keep working. */
SORVIK_EXPORT void sorvik_session_channels_free(sorvik_session_channels_t* channels);

SORVIK_END_DECLS

#endif
