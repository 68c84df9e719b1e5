// The engine exports the connectivity objects call: the session's senders, receivers and batch
// iterators, network quality, outbound byte buffers and received messages. Every object takes one
// table at creation, the real exports unless a test hands in fakes; the table is copied, so it
// need not outlive the object.
#pragma once

#include "framework/Networking/Data/qx_data.h"
#include "sorvik/external_socket.h"
#include "sorvik/network_quality.h"
#include "sorvik/result.h"
#include "sorvik/session.h"

namespace framework::networking::connectivity {

// A default-made table is ready to use; a test replaces just the entries it needs. Entries are
// called without a null check, so a replaced one must still point to a function.
struct QXSessionFunctions {
  // Each default is the address of an export, so a signature that drifts from the engine's header
  // fails to compile here.
  SorvikResult (*stream_sender_send)(const sorvik_session_stream_sender_t*, uint8_t channel, uint8_t msg_type,
                                     const uint8_t* payload, size_t payload_len) = &sorvik_session_stream_sender_send;
  SorvikResult (*dgram_sender_send)(const sorvik_session_dgram_sender_t*, uint8_t channel, uint8_t msg_type,
                                    uint32_t msg_id, const uint8_t* payload,
                                    size_t payload_len) = &sorvik_session_dgram_sender_send;
  void (*stream_sender_free)(sorvik_session_stream_sender_t*) = &sorvik_session_stream_sender_free;
  void (*dgram_sender_free)(sorvik_session_dgram_sender_t*) = &sorvik_session_dgram_sender_free;

  // The context pointer comes back as the callback's first argument. The router passes the address
  // of a batch on its own stack and reads it as soon as the call returns, so a fake must make its
  // callbacks before returning.
  SorvikResult (*stream_iter_message_batch)(const sorvik_session_stream_receiver_t*, void* context,
                                            sorvik_session_message_callback_t) = &sorvik_session_stream_iter_message_batch;
  SorvikResult (*dgram_iter_message_batch)(const sorvik_session_dgram_receiver_t*, void* context,
                                           sorvik_session_message_callback_t) = &sorvik_session_dgram_iter_message_batch;
  // The callback gets one packed 64-bit number per lost message, not a message handle.
  SorvikResult (*dgram_iter_lost_message_batch)(const sorvik_session_lost_receiver_t*, void* context,
                                                sorvik_session_lost_message_callback_t) =
      &sorvik_session_dgram_iter_lost_message_batch;
  // Each receiver has its own free. The router calls it once per receiver, when the thread that
  // reads it ends or could not be started.
  void (*stream_receiver_free)(sorvik_session_stream_receiver_t*) = &sorvik_session_stream_receiver_free;
  void (*dgram_receiver_free)(sorvik_session_dgram_receiver_t*) = &sorvik_session_dgram_receiver_free;
  void (*lost_receiver_free)(sorvik_session_lost_receiver_t*) = &sorvik_session_lost_receiver_free;

  SorvikResult (*get_network_quality)(const sorvik_network_quality_lock_t*,
                                      sorvik_network_quality_t**) = &sorvik_session_get_network_quality;
  void (*network_quality_free)(sorvik_network_quality_t*) = &sorvik_session_network_quality_free;
  void (*network_quality_lock_free)(sorvik_network_quality_lock_t*) = &sorvik_session_network_quality_lock_free;
  // The result goes into a struct the caller supplies, so this call has no matching free in the
  // table.
  SorvikResult (*get_send_backlog)(const sorvik_network_quality_lock_t*,
                                   sorvik_send_backlog_t*) = &sorvik_session_get_send_backlog;
  SorvikResult (*take_delivery_rates)(const sorvik_network_quality_lock_t*, double*, size_t,
                                      size_t*) = &sorvik_session_take_delivery_rates;

  // QXSorvikSessionBytes copies this pointer when it is made; changing the table later does not
  // affect existing buffers.
  void (*bytes_free)(sorvik_session_bytes_t*) = &sorvik_session_bytes_free;
  // Handed to the result wrapper together with every SorvikResult the router gets from an
  // iterator.
  void (*string_free)(char*) = &sorvik_string_free;

  // How received messages become read buffers.
  data::QXReadDataMessageFunctions message{};
};

}  // namespace framework::networking::connectivity
