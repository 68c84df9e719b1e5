// The byte queues of peer-to-peer links across the C boundary.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sorvik/external_socket.h"
#include "sorvik_ffi/core/args.h"
#include "sorvik_ffi/core/result.h"
#include "sorvik_ffi/shared/external_socket_handles.h"
#include "sorvik_ffi/shared/session_channels.h"
#include "sorvik_net/connectivity/resolved_adapter_type.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/log.h"

namespace {

namespace ext = sorvik_net::external_socket;
using sorvik_ffi_core::args::first_null;
using sorvik_ffi_shared::external_socket::OwnedBytes;
using sorvik_ffi_shared::session::kTarget;
using sorvik_net::connectivity::ResolvedAdapterType;

// A result with a null message: the caller gets the code alone, and any detail is in the log.
SorvikResult code(SorvikResultCode c) { return SorvikResult{c, nullptr}; }

// Names a connection type for log lines and messages. The table is indexed by the enum's value, so
// its order has to follow the enum's. A value beyond the table is printed as its number, so 3
// gives "P2PWiFi" and 7 gives "7"; a C caller can pass any number here.
std::string connection_type_name(sorvik_session_connection_type_t type) {
  static constexpr std::string_view kNames[] = {"Wired", "Net4", "Net6", "P2PWiFi", "P2PUSB"};
  return type < std::size(kNames) ? std::string(kNames[type]) : std::to_string(type);
}

// Maps only the two peer-to-peer types. The others give none, which the collection getter turns
// into its "ambiguous" error, so a new peer-to-peer type has to be added here before its queues
// can be fetched.
std::optional<ResolvedAdapterType> peer_to_peer_adapter(sorvik_session_connection_type_t type) {
  if (type == SorvikSessionConnectionTypeP2PWiFi) return ResolvedAdapterType::P2PWiFi;
  if (type == SorvikSessionConnectionTypeP2PUSB) return ResolvedAdapterType::P2PUSB;
  return std::nullopt;
}

// Puts a copy of the queue end into a new heap handle. Handle is named by the caller, while End is
// deduced. The caller of the C function owns the result, and every call makes another handle that
// needs its own free.
template <typename Handle, typename End>
Handle* handle_of(const End& end) {
  return new Handle{end};
}

using Receiver = sorvik_session_external_outbound_receiver_t;
using Processor = sorvik_session_external_inbound_processor_t;

// The session's own Wi-Fi ends, one getter per end.
template <typename Handle, typename Pick>
SorvikResult session_end(const sorvik_session_channels_t* channels, Handle** out, Pick&& pick) {
  *out = handle_of<Handle>(pick(channels->external_socket));
  return sorvik_ffi_core::success();
}

// The waits of a put: a coordinator queue hands over, so the put returns once it is taken.
SorvikResult put(const Processor* processor, const std::uint8_t* bytes, std::size_t length, bool coordinator) {
  // Checked before the length and the bytes, so a null processor gives the invalid-argument code
  // whatever else was passed.
  if (processor == nullptr) {
    sorvik_utils::log::error(kTarget, "invalid inbound sender argument");
    return code(SorvikResultInvalidArgument);
  }
  // Refused before bytes + length is formed, because a longer range could not be expressed as a
  // pointer difference. The exception leaves through the catch_at_boundary call around both
  // callers of put.
  if (length > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
    throw std::length_error("capacity overflow");
  }
  // The bytes are copied into a chunk of their own, so the caller's buffer is free for reuse once
  // the put returns. With length 0 the pointer is not touched and may be null; an empty chunk is
  // still sent. With any other length it must point to that many readable bytes.
  ext::Chunk chunk = length == 0 ? ext::Chunk{} : ext::Chunk(bytes, bytes + length);
  if (coordinator) sorvik_utils::log::info(kTarget, "/ext: inbound coordinator processor recv {} bytes", length);
  // The chunk is moved into the queue, so nothing is left here to send again after a failure. The
  // coordinator flag changes only the log lines; which queue is fed depends on the processor
  // handle alone.
  auto sent = processor->sender.send(std::move(chunk));
  if (sent) return sorvik_ffi_core::success();
  const auto text = sorvik_utils::channel::to_string(sent.error());
  if (coordinator) {
    sorvik_utils::log::error(kTarget, "Error sending coordinator inbound bytes: {}", text);
  } else {
    sorvik_utils::log::error(kTarget, "Error sending session inbound bytes: {}", text);
  }
  return code(SorvikResultUnexpectedError);
}

}  // namespace

extern "C" {

// Hands out all four queue ends of one peer-to-peer adapter at once, taken from the session's
// per-adapter collection and not from the single set that the four separate getters read. On any
// failure the four output pointers keep their old values. On success the caller owns four handles,
// to be freed together through the matching free function or one by one.
SORVIK_EXPORT SorvikResult sorvik_session_channels_external_collection(const sorvik_session_channels_t* channels,
                                                                       sorvik_session_connection_type_t connection_type,
                                                                       Receiver** coordinator_outbound_rx,
                                                                       Receiver** session_outbound_rx,
                                                                       Processor** coordinator_inbound_tx,
                                                                       Processor** session_inbound_tx) {
  return sorvik_ffi_core::catch_at_boundary(kTarget, [&] {
    if (auto bad = first_null({{channels, "channels"},
                               {coordinator_outbound_rx, "coordinator_outbound_rx"},
                               {session_outbound_rx, "session_outbound_rx"},
                               {coordinator_inbound_tx, "coordinator_inbound_tx"},
                               {session_inbound_tx, "session_inbound_tx"}})) {
      return *bad;
    }
    const auto adapter = peer_to_peer_adapter(connection_type);
    // Wired, Net4, Net6 and unknown numbers end here. The name goes both into the log line and
    // into the message the caller receives, unlike the missing-channels case below, which returns
    // a bare code.
    if (!adapter) {
      const auto name = connection_type_name(connection_type);
      sorvik_utils::log::error(kTarget, "Error attempting to retrieve static external socket channels for adapter type: `{}`",
                               name);
      return sorvik_ffi_core::unexpected("sorvik_session_connection_type_t -> ResolvedAdapterType is ambiguous for\n"
                                         "                `" +
                                         name + "`. This is only supported for unambiguous P2P connection types.");
    }
    const auto adapter_name = sorvik_net::connectivity::adapter_type_name(*adapter);
    sorvik_utils::log::debug(kTarget, "Retrieving static external channels for adapter type: {}", adapter_name);
    // A valid peer-to-peer adapter can still have no entry in the collection. That gets a code of
    // its own, so the caller can tell it from a connection type that is not supported at all.
    const auto found = channels->external_socket_collection.channels_for_adapter(*adapter);
    if (!found) {
      sorvik_utils::log::error(kTarget, "No static external socket ffi channels available for {}", adapter_name);
      return code(SorvikResultExternalSocketError);
    }
    // Made before any is written, so that a failure writes none.
    auto coordinator_rx = std::make_unique<Receiver>(found->coordinator_rx_outbound);
    auto session_rx = std::make_unique<Receiver>(found->session_rx_outbound);
    auto coordinator_tx = std::make_unique<Processor>(found->coordinator_tx_inbound);
    auto session_tx = std::make_unique<Processor>(found->session_tx_inbound);
    *coordinator_outbound_rx = coordinator_rx.release();
    *session_outbound_rx = session_rx.release();
    *coordinator_inbound_tx = coordinator_tx.release();
    *session_inbound_tx = session_tx.release();
    return sorvik_ffi_core::success();
  });
}

// Frees the four handles of one collection. The connection type serves the debug line only: it is
// neither checked nor used to find the handles, so a wrong one changes nothing but the log.
SORVIK_EXPORT SorvikResult sorvik_session_channels_external_collection_free(sorvik_session_connection_type_t connection_type,
                                                                            Receiver* coordinator_outbound_rx,
                                                                            Receiver* session_outbound_rx,
                                                                            Processor* coordinator_inbound_tx,
                                                                            Processor* session_inbound_tx) {
  return sorvik_ffi_core::catch_at_boundary(kTarget, [&] {
    // All four are checked before the first delete. If one is null, none is freed and the other
    // three still belong to the caller.
    if (auto bad = first_null({{coordinator_outbound_rx, "coordinator_outbound_rx"},
                               {session_outbound_rx, "session_outbound_rx"},
                               {coordinator_inbound_tx, "coordinator_inbound_tx"},
                               {session_inbound_tx, "session_inbound_tx"}})) {
      return *bad;
    }
    sorvik_utils::log::debug(kTarget, "Free'ing external socket collection for adapter: {}",
                             connection_type_name(connection_type));
    delete coordinator_outbound_rx;
    delete session_outbound_rx;
    delete coordinator_inbound_tx;
    delete session_inbound_tx;
    return sorvik_ffi_core::success();
  });
}

// This getter and the three after it differ only in the queue end their lambda picks and in how a
// null argument is reported. Each reads the session's single external_socket set, and each
// successful call allocates a handle that the caller must free.
SORVIK_EXPORT SorvikResult sorvik_session_channels_get_external_coordinator_outbound_receiver(
    const sorvik_session_channels_t* channels, Receiver** receiver) {
  return sorvik_ffi_core::catch_at_boundary(kTarget, [&] {
    if (auto bad = first_null({{channels, "channels"}, {receiver, "receiver"}})) return *bad;
    return session_end(channels, receiver, [](const ext::ExternalSocketFFIChannels& c) { return c.coordinator_rx_outbound; });
  });
}

SORVIK_EXPORT SorvikResult sorvik_session_channels_get_external_session_outbound_receiver(
    const sorvik_session_channels_t* channels, Receiver** receiver) {
  return sorvik_ffi_core::catch_at_boundary(kTarget, [&] {
    if (channels == nullptr || receiver == nullptr) {
      sorvik_utils::log::error(kTarget, "Server: null channel or receiver");
      return code(SorvikResultInvalidArgument);
    }
    return session_end(channels, receiver, [](const ext::ExternalSocketFFIChannels& c) { return c.session_rx_outbound; });
  });
}

SORVIK_EXPORT SorvikResult sorvik_session_channels_get_external_coordinator_inbound_processor(
    const sorvik_session_channels_t* channels, Processor** sender) {
  return sorvik_ffi_core::catch_at_boundary(kTarget, [&] {
    if (channels == nullptr || sender == nullptr) {
      sorvik_utils::log::error(kTarget, "Server: null channel or sender");
      return code(SorvikResultInvalidArgument);
    }
    // The inbound getters pick the tx ends, because the application is the producer of inbound
    // bytes; the outbound getters pick the rx ends, because it consumes what the session sends.
    return session_end(channels, sender, [](const ext::ExternalSocketFFIChannels& c) { return c.coordinator_tx_inbound; });
  });
}

SORVIK_EXPORT SorvikResult sorvik_session_channels_get_external_session_inbound_processor(
    const sorvik_session_channels_t* channels, Processor** sender) {
  return sorvik_ffi_core::catch_at_boundary(kTarget, [&] {
    if (channels == nullptr || sender == nullptr) {
      sorvik_utils::log::error(kTarget, "Server: null channel or sender");
      return code(SorvikResultInvalidArgument);
    }
    return session_end(channels, sender, [](const ext::ExternalSocketFFIChannels& c) { return c.session_tx_inbound; });
  });
}

// Unlike sorvik_session_bytes_free, this reports null as an invalid argument instead of ignoring
// it.
SORVIK_EXPORT SorvikResult sorvik_session_channels_external_coordinator_outbound_receiver_free(Receiver* receiver) {
  return sorvik_ffi_core::catch_at_boundary(kTarget, [&] {
    if (auto bad = first_null({{receiver, "receiver"}})) return *bad;
    delete receiver;
    return sorvik_ffi_core::success();
  });
}

// Both outbound receivers are the same handle type, so one body frees either. Nothing in a handle
// records whether it came from the coordinator or the session queue.
SORVIK_EXPORT SorvikResult sorvik_session_channels_external_session_outbound_receiver_free(Receiver* receiver) {
  return sorvik_session_channels_external_coordinator_outbound_receiver_free(receiver);
}

SORVIK_EXPORT SorvikResult sorvik_session_channels_external_coordinator_inbound_processor_free(Processor* sender) {
  return sorvik_ffi_core::catch_at_boundary(kTarget, [&] {
    if (auto bad = first_null({{sender, "sender"}})) return *bad;
    delete sender;
    return sorvik_ffi_core::success();
  });
}

// Shares the coordinator's body for the same reason as the receivers: there is a single processor
// type.
SORVIK_EXPORT SorvikResult sorvik_session_channels_external_session_inbound_processor_free(Processor* sender) {
  return sorvik_session_channels_external_coordinator_inbound_processor_free(sender);
}

// Feeds bytes that arrived on the application's link into the coordinator queue. The flag passed
// to put also turns on an info line with the byte count for each call, which the session variant
// leaves out.
SORVIK_EXPORT SorvikResult sorvik_session_external_coordinator_process_inbound(const Processor* processor,
                                                                               const std::uint8_t* bytes,
                                                                               std::size_t length) {
  return sorvik_ffi_core::catch_at_boundary(kTarget, [&] { return put(processor, bytes, length, true); });
}

SORVIK_EXPORT SorvikResult sorvik_session_external_session_process_inbound(const Processor* processor,
                                                                           const std::uint8_t* bytes, std::size_t length) {
  return sorvik_ffi_core::catch_at_boundary(kTarget, [&] { return put(processor, bytes, length, false); });
}

// Takes the next outbound chunk, waiting up to timeout_ms for one. It serves coordinator and
// session receivers alike. The output pointer is written only on success, and the record it then
// points to must be given back to sorvik_session_bytes_free.
SORVIK_EXPORT SorvikResult sorvik_session_external_get_outbound_receiver_bytes(const Receiver* receiver,
                                                                               sorvik_session_bytes_t** bytes,
                                                                               std::uint64_t timeout_ms) {
  return sorvik_ffi_core::catch_at_boundary(kTarget, [&] {
    if (auto bad = first_null({{receiver, "receiver"}, {bytes, "bytes"}})) return *bad;
    auto taken = receiver->receiver.recv_timeout(sorvik_utils::channel::wait_of_ms(timeout_ms));
    if (taken) {
      auto owned = std::make_unique<OwnedBytes>();
      owned->chunk = std::move(*taken);
      // The view points into the chunk's own storage, so it is filled only after the chunk has
      // reached its final place in the heap record. The initialiser follows the field order
      // capacity, data, length.
      owned->view = {owned->chunk.capacity(), owned->chunk.data(), owned->chunk.size()};
      *bytes = &owned.release()->view;
      return sorvik_ffi_core::success();
    }
    const std::string text = "Error  receiving on  external outbound: " +
                             std::string(sorvik_utils::channel::to_string(taken.error()));
    // A timeout is returned without a log line, so a caller that polls an idle queue does not fill
    // the log. The disconnect below is logged as an error and has its own code, which lets a
    // polling loop know when to stop.
    if (taken.error() == sorvik_utils::channel::RecvTimeoutError::Timeout) {
      return sorvik_ffi_core::make_result(SorvikResultExternalSocketRecvTimeoutError, text);
    }
    sorvik_utils::log::error(kTarget, "{}", text);
    return sorvik_ffi_core::make_result(SorvikResultExternalSocketRecvDisconnectedError, text);
  });
}

// Lends out the pointer and length held in the record without copying. Both stay good only until
// the record is freed.
SORVIK_EXPORT SorvikResult sorvik_session_get_bytes_slice(const sorvik_session_bytes_t* bytes, const std::uint8_t** data,
                                                          std::size_t* data_len) {
  return sorvik_ffi_core::catch_at_boundary(kTarget, [&] {
    if (auto bad = sorvik_ffi_core::args::first_null_logged(
            kTarget, {{bytes, "receiver"}, {data, "data"}, {data_len, "data_len"}})) {
      return *bad;
    }
    *data = bytes->data;
    *data_len = bytes->length;
    return sorvik_ffi_core::success();
  });
}

// Null is allowed, as deleting a null pointer does nothing. The chunk goes with the record, which
// ends every slice obtained from it.
SORVIK_EXPORT void sorvik_session_bytes_free(sorvik_session_bytes_t* bytes) {
  // The view is the record's first member (standard layout), so its address is the record's.
  delete reinterpret_cast<OwnedBytes*>(bytes);
}

}  // extern "C"
