/*
 * Carries session traffic between C callers and the session's queues. A getter copies one queue
 * end out of the channel set into a heap handle; the sends check and copy a payload, then queue it
 * as an event; the receives take one batch from a queue and pass on messages or packed
 * lost-message records. The only state kept here is one log limiter per receiving call site.
 * Handles and messages given out belong to the caller, who returns them through the free
 * functions.
 */
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "sorvik/session.h"
#include "sorvik_ffi/core/args.h"
#include "sorvik_ffi/core/result.h"
#include "sorvik_ffi/shared/session_channels.h"
#include "sorvik_net/protocol/channel.h"
#include "sorvik_net/protocol/errors.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/log.h"

// Both handles must stay as large as two pointers; a field added to either struct stops the build
// here.
static_assert(sizeof(sorvik_session_sender_t) == 2 * sizeof(void*));
static_assert(sizeof(sorvik_session_receiver_t) == 2 * sizeof(void*));

namespace sorvik_ffi_shared::session {
namespace {

namespace protocol = sorvik_net::protocol;

// The message pointer is null, so the C caller gets the code alone; details, where there are any,
// go to the log.
SorvikResult code(SorvikResultCode c) { return SorvikResult{c, nullptr}; }

// The checks both sends share, in their order; the message to queue, or the result to return.
std::expected<protocol::Bytes, SorvikResult> checked_payload(std::uint8_t channel, const std::uint8_t* payload,
                                                             std::size_t payload_len) {
  // This comes first because both sends later cast the same byte straight to Channel and rely on
  // it having been checked here.
  if (!protocol::channel_from_byte(channel)) {
    sorvik_utils::log::error(kTarget, "Invalid channel value: error: {}",
                             protocol::ProtocolError::invalid_channel(channel).debug());
    return std::unexpected(code(SorvikResultInvalidArgument));
  }
  // The limit is inclusive: exactly kMaxPayloadLen bytes pass, one more is refused. Testing it
  // before the copy means an oversized length never causes an allocation, and testing it before
  // the null check means a null payload with such a length reports the size.
  if (payload_len > protocol::kMaxPayloadLen) {
    sorvik_utils::log::error(kTarget, "payload_len too large: {} bytes > max {} bytes", payload_len,
                             protocol::kMaxPayloadLen);
    return std::unexpected(code(SorvikResultPayloadToolarge));
  }
  // A null payload is only sound with nothing to read.
  if (payload == nullptr && payload_len != 0) {
    sorvik_utils::log::error(kTarget, "Invalid payload argument");
    return std::unexpected(code(SorvikResultInvalidArgument));
  }
  // The payload may be null at this point, so it is not touched.
  if (payload_len == 0) return protocol::Bytes{};
  // The bytes are copied, so the caller may reuse or free its buffer as soon as the send returns.
  return protocol::Bytes(payload, payload + payload_len);
}

// A queue without a reader hands the event back, dropped here. The sends build their event inside
// the send call, so that it is moved into the queue once.
SorvikResult queued(bool sent) { return sent ? sorvik_ffi_core::success() : code(SorvikResultUnexpectedError); }

// A session that ends disconnects every receiver at once, and a reader may ask again after it:
// each call site's line at most once a minute.
using DisconnectLines = sorvik_utils::log::RateLimit;
constexpr std::chrono::minutes kDisconnectLineInterval{1};

// Only the log line is limited; the caller gets the full text in the result each time. Ten calls
// within one minute on a dead queue give ten error results but at most one line.
SorvikResult disconnected(DisconnectLines& lines, std::string_view prefix, sorvik_utils::channel::RecvError error) {
  const std::string text = std::string(prefix) + std::string(sorvik_utils::channel::to_string(error));
  lines.error(kTarget, "{}", text);
  return sorvik_ffi_core::unexpected(text);
}

// Serves the stream and datagram batch exports, which differ only in the limiter and prefix they
// pass. One call takes one batch and runs the callback on the calling thread for each message in
// order, so a caller that wants more has to call again.
SorvikResult iterate_messages(const sorvik_session_receiver_t* receiver, void* context,
                              sorvik_session_message_callback_t callback, DisconnectLines& lines,
                              std::string_view error_prefix) {
  if (auto bad = sorvik_ffi_core::args::first_null_logged(kTarget, {{receiver, "receiver"}})) return *bad;
  auto batch = receiver->receiver.recv();
  if (!batch) return disconnected(lines, error_prefix, batch.error());
  if (callback == nullptr) return code(SorvikResultInvalidArgument);
  // Each message is moved out of the batch into its own heap handle. The callback becomes its
  // owner and must see that it reaches sorvik_message_free, at once or later.
  for (protocol::NetworkMessage& message : *batch) callback(context, new sorvik_message_t{std::move(message)});
  return sorvik_ffi_core::success();
}

// The queue end arrives as const, so the handle gets a copy and the channel set keeps its own. A
// getter can thus be called repeatedly, and each call makes a new handle that needs its own free.
template <typename Handle, typename End>
SorvikResult hand_out(Handle** out, const End& end) {
  *out = new Handle{end};
  return sorvik_ffi_core::success();
}

constexpr std::string_view kStreamRecvError = "Error receiving on stream sender: ";
constexpr std::string_view kDgramRecvError = "Error receiving on sender: ";
constexpr std::string_view kLostRecvError = "Error receiving on dgram sender: ";
// Each call site has its own limiter, so a disconnect line from one does not silence the others.
// They live at namespace scope and so are shared by all sessions in the process, not kept per
// receiver.
DisconnectLines stream_iter_lines{kDisconnectLineInterval};
DisconnectLines dgram_iter_lines{kDisconnectLineInterval};
DisconnectLines lost_iter_lines{kDisconnectLineInterval};
DisconnectLines dgram_recv_lines{kDisconnectLineInterval};

}  // namespace
}  // namespace sorvik_ffi_shared::session

extern "C" {

using sorvik_ffi_core::catch_at_boundary;
namespace session = sorvik_ffi_shared::session;
namespace args = sorvik_ffi_core::args;
using sorvik_net::protocol::NetworkMessage;
using sorvik_net::protocol::ServiceMessage;
using sorvik_net::runtime::SocketSendEvent;

SORVIK_EXPORT SorvikResult sorvik_session_channels_get_stream_sender(const sorvik_session_channels_t* channels,
                                                                    sorvik_session_stream_sender_t** sender) {
  return catch_at_boundary(session::kTarget, [&]() -> SorvikResult {
    // Written out by hand, since this getter logs one line for either null pointer; the other
    // getters use the silent check.
    if (channels == nullptr || sender == nullptr) {
      sorvik_utils::log::error(session::kTarget, "Server: null channel or sender");
      return SorvikResult{SorvikResultInvalidArgument, nullptr};
    }
    return session::hand_out(sender, channels->senders.stream);
  });
}

SORVIK_EXPORT SorvikResult sorvik_session_channels_get_dgram_sender(const sorvik_session_channels_t* channels,
                                                                   sorvik_session_dgram_sender_t** sender) {
  return catch_at_boundary(session::kTarget, [&]() -> SorvikResult {
    if (auto bad = args::first_null_silent({{channels, "channels"}, {sender, "sender"}})) return *bad;
    // The datagram handle is built from the senders' session end, not from one named after
    // datagrams; the datagram receiver below does likewise.
    return session::hand_out(sender, channels->senders.session);
  });
}

SORVIK_EXPORT SorvikResult sorvik_session_channels_get_stream_receiver(const sorvik_session_channels_t* channels,
                                                                      sorvik_session_stream_receiver_t** receiver) {
  return catch_at_boundary(session::kTarget, [&]() -> SorvikResult {
    if (auto bad = args::first_null_silent({{channels, "channels"}, {receiver, "receiver"}})) return *bad;
    return session::hand_out(receiver, channels->receivers.stream);
  });
}

SORVIK_EXPORT SorvikResult sorvik_session_channels_get_dgram_receiver(const sorvik_session_channels_t* channels,
                                                                     sorvik_session_dgram_receiver_t** receiver) {
  return catch_at_boundary(session::kTarget, [&]() -> SorvikResult {
    if (auto bad = args::first_null_silent({{channels, "channels"}, {receiver, "receiver"}})) return *bad;
    return session::hand_out(receiver, channels->receivers.session);
  });
}

SORVIK_EXPORT SorvikResult sorvik_session_channels_get_lost_receiver(const sorvik_session_channels_t* channels,
                                                                    sorvik_session_lost_receiver_t** receiver) {
  return catch_at_boundary(session::kTarget, [&]() -> SorvikResult {
    if (auto bad = args::first_null_silent({{channels, "channels"}, {receiver, "receiver"}})) return *bad;
    // The lost queue is optional. Without one the call succeeds and leaves *receiver as it was, so
    // a caller that sets it to null beforehand can tell the two outcomes apart.
    if (!channels->receivers.lost) return sorvik_ffi_core::success();
    return session::hand_out(receiver, *channels->receivers.lost);
  });
}

// Queues a copy of the payload as a message event. Success means that the queue took the event,
// not that the peer has received it; a queue without a reader gives SorvikResultUnexpectedError
// with no message.
SORVIK_EXPORT SorvikResult sorvik_session_stream_sender_send(const sorvik_session_stream_sender_t* sender,
                                                            uint8_t channel, uint8_t msg_type, const uint8_t* payload,
                                                            size_t payload_len) {
  return catch_at_boundary(session::kTarget, [&]() -> SorvikResult {
    if (auto bad = args::first_null_logged(session::kTarget, {{sender, "senders"}})) return *bad;
    auto bytes = session::checked_payload(channel, payload, payload_len);
    if (!bytes) return bytes.error();
    // The cast cannot yield an unknown channel, because checked_payload has already refused such
    // bytes.
    const auto ch = static_cast<sorvik_net::protocol::Channel>(channel);
    return session::queued(
        sender->sender.send(SocketSendEvent::message(NetworkMessage::make(ch, msg_type, std::move(*bytes)))).has_value());
  });
}

// Takes the same path as the stream send, but wraps the payload in a service event that carries
// the caller's msg_id. The id is passed on as given: nothing here checks it for duplicates.
SORVIK_EXPORT SorvikResult sorvik_session_dgram_sender_send(const sorvik_session_dgram_sender_t* sender,
                                                           uint8_t channel, uint8_t msg_type, uint32_t msg_id,
                                                           const uint8_t* payload, size_t payload_len) {
  return catch_at_boundary(session::kTarget, [&]() -> SorvikResult {
    if (auto bad = args::first_null_logged(session::kTarget, {{sender, "sender"}})) return *bad;
    auto bytes = session::checked_payload(channel, payload, payload_len);
    if (!bytes) return bytes.error();
    const auto ch = static_cast<sorvik_net::protocol::Channel>(channel);
    return session::queued(
        sender->sender.send(SocketSendEvent::service(ServiceMessage::make(msg_id, ch, msg_type, std::move(*bytes))))
            .has_value());
  });
}

SORVIK_EXPORT SorvikResult sorvik_session_stream_iter_message_batch(const sorvik_session_stream_receiver_t* receiver,
                                                                   void* context,
                                                                   sorvik_session_message_callback_t callback) {
  return catch_at_boundary(session::kTarget, [&] {
    return session::iterate_messages(receiver, context, callback, session::stream_iter_lines, session::kStreamRecvError);
  });
}

SORVIK_EXPORT SorvikResult sorvik_session_dgram_iter_message_batch(const sorvik_session_dgram_receiver_t* receiver,
                                                                  void* context,
                                                                  sorvik_session_message_callback_t callback) {
  return catch_at_boundary(session::kTarget, [&] {
    return session::iterate_messages(receiver, context, callback, session::dgram_iter_lines, session::kDgramRecvError);
  });
}

// Lost messages reach the callback as plain 64-bit values, so there is nothing to free, unlike in
// the other two batch calls.
SORVIK_EXPORT SorvikResult sorvik_session_dgram_iter_lost_message_batch(
    const sorvik_session_lost_receiver_t* receiver, void* context, sorvik_session_lost_message_callback_t callback) {
  return catch_at_boundary(session::kTarget, [&]() -> SorvikResult {
    if (auto bad = args::first_null_logged(session::kTarget, {{receiver, "receiver"}})) return *bad;
    auto batch = receiver->receiver.recv();
    if (!batch) return session::disconnected(session::lost_iter_lines, session::kLostRecvError, batch.error());
    if (callback == nullptr) return SorvikResult{SorvikResultInvalidArgument, nullptr};
    // For example, msg_id 7 with type 2 on channel 3 arrives as 0x030200000007: the channel in the
    // top used byte, then the type, then the id in the low 32 bits.
    for (const auto& lost : *batch) callback(context, session::pack_lost_message(lost));
    return sorvik_ffi_core::success();
  });
}

SORVIK_EXPORT SorvikResult sorvik_session_dgram_receiver_recv(const sorvik_session_dgram_receiver_t* receiver,
                                                             sorvik_message_t** message) {
  return catch_at_boundary(session::kTarget, [&]() -> SorvikResult {
    // Both pointers are checked before recv, so a bad call takes nothing from the queue. *message
    // is written only on success, and the new handle is then the caller's to free.
    if (auto bad = args::first_null_logged(session::kTarget, {{receiver, "receiver"}, {message, "event"}})) {
      return *bad;
    }
    auto batch = receiver->receiver.recv();
    if (!batch) return session::disconnected(session::dgram_recv_lines, session::kLostRecvError, batch.error());
    // The router never forwards an empty batch; one would be a broken contract, not a message.
    if (batch->empty()) throw std::logic_error("received an empty message batch");
    *message = new sorvik_message_t{std::move(batch->front())};
    return sorvik_ffi_core::success();
  });
}

// The datagram name below is an alias, a second symbol for this same function. That holds only
// while both sender handles are one type; if they ever differ, each needs its own delete.
SORVIK_EXPORT void sorvik_session_stream_sender_free(sorvik_session_stream_sender_t* sender) { delete sender; }
SORVIK_EXPORT void sorvik_session_dgram_sender_free(sorvik_session_dgram_sender_t* sender)
    __attribute__((alias("sorvik_session_stream_sender_free")));

// The receivers share one function in the same way. An alias needs its target defined in this same
// source file, so the two must move together.
SORVIK_EXPORT void sorvik_session_stream_receiver_free(sorvik_session_stream_receiver_t* receiver) { delete receiver; }
SORVIK_EXPORT void sorvik_session_dgram_receiver_free(sorvik_session_dgram_receiver_t* receiver)
    __attribute__((alias("sorvik_session_stream_receiver_free")));

// The lost receiver is a struct of its own, so it has its own delete and must not go to the other
// receiver free functions.
SORVIK_EXPORT void sorvik_session_lost_receiver_free(sorvik_session_lost_receiver_t* receiver) { delete receiver; }

// Handles made by the getters hold their own copies of the queue ends, so the set may be freed
// before or after them.
SORVIK_EXPORT void sorvik_session_channels_free(sorvik_session_channels_t* channels) { delete channels; }

}  // extern "C"
