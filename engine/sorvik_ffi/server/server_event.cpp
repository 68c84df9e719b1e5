// The server manager's events across the C boundary: the poll, the records and their release, and
// the accessors of the quality and pairing-code payloads.
#include "sorvik_ffi/server/server_event.h"

#include <fmt/core.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "sorvik_ffi/core/args.h"
#include "sorvik_ffi/core/c_str.h"
#include "sorvik_ffi/core/result.h"
#include "sorvik_ffi/server/conn_data.h"
#include "sorvik_ffi/server/connection_type.h"
#include "sorvik_ffi/server/handle.h"
#include "sorvik_ffi/server/network_quality.h"
#include "sorvik_net/overloaded.h"
#include "sorvik_services_server/video/events.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/log.h"

// C callers read both structs directly, so their layout is fixed at build time. The eight start
// values take 32 bytes in all, and the payload pointer sits one pointer's width in: at offset 8 on
// a 64-bit platform.
static_assert(sizeof(sorvik_server_manager_video_started_t) == 32);
static_assert(offsetof(sorvik_server_manager_event_t, payload) == sizeof(void*));

namespace sorvik_ffi_server::server_event {
namespace {

constexpr std::string_view kServerEventTarget = "sorvik_ffi_server::server_event";
// The engine's quality snapshot gives throughputs in MiB per second; the C record in bytes.
constexpr double kBytesPerMebibyte = 1'048'576.0;

namespace event = sorvik_server::event;
namespace c_str = sorvik_ffi_core::c_str;
using sorvik_net::Overloaded;

// A peer name as a C text: one holding a zero byte is logged and cut at it.
char* peer_name_text(const std::string& name) {
  // The whole name is tried first. If it is refused, the part before the first zero byte is copied
  // instead, so a name of "ab", a zero byte and "cd" arrives as "ab". The event thus still has a
  // name to show, and release_payload gives the text back with free.
  if (auto copy = c_str::to_c(name, kServerEventTarget, fmt::format("Can't turn Core str ({}) into a C str", name))) return *copy;
  return sorvik_ffi_core::copy_to_c_string(std::string_view(name).substr(0, name.find('\0')));
}

// A text of the incompatible peer: null when it holds a zero byte.
char* peer_field_text(const std::string& text, std::string_view what) {
  // Unlike a peer name, a refused text is dropped whole rather than cut, so readers of the record
  // must accept null for either field.
  return c_str::to_c(text, kServerEventTarget, fmt::format("Payload {} string likely isn't C compatible", what)).value_or(nullptr);
}

// The record owns both texts. The incompatibility value is 2 for a newer peer and 1 for the other
// protocol mismatch, and 0 when the applications differ.
sorvik_server_manager_incompatible_peer_t* incompatible_peer(const sorvik_server::PeerInfoPacket& packet,
                                                             std::uint32_t incompatibility) {
  return new sorvik_server_manager_incompatible_peer_t{peer_field_text(packet.hostname, "host name"),
                                                       peer_field_text(packet.app_info.identifier, "app identity"),
                                                       packet.protocol_version, incompatibility};
}

// The video service's start report; nothing when it carries no initial state.
sorvik_server_manager_video_started_t* video_started(const event::VideoStarted& started) {
  // Returning null here does not drop the event: the caller still receives a video-started record,
  // with a null payload. The same happens below when the event is of some other kind than Started.
  if (!started.event) return nullptr;
  const auto* start = std::get_if<sorvik_services_server::video::EncoderEvent::Started>(&started.event->event.value);
  if (!start) return nullptr;
  const auto& s = start->initial_state;
  // Filled by position, so the order has to match the C struct: client size and scale, monitor,
  // then the selection's origin and size.
  return new sorvik_server_manager_video_started_t{s.client_info.size.width,  s.client_info.size.height,
                                                   s.client_info.scale,       s.monitor_id,
                                                   s.selection.origin.x,      s.selection.origin.y,
                                                   s.selection.size.width,    s.selection.size.height};
}

// Not interchangeable with network_quality::snapshot, which starts from another record. Here the
// round trips are copied unscaled and the throughputs are multiplied, so 2.5 MiB per second
// becomes 2621440 bytes per second.
sorvik_network_quality_t* quality_snapshot(const sorvik_net::connectivity::NetworkQualityData& quality) {
  return new sorvik_network_quality_t{quality.rtt,
                                      quality.last_rtt,
                                      quality.signal_rtt,
                                      quality.throughput * kBytesPerMebibyte,
                                      quality.last_throughput * kBytesPerMebibyte,
                                      connection_type::from_adapter(quality.connection_type)};
}

// The payload loses its C++ type here, and the event type is all that release_payload has to
// recover it. The pair passed in must therefore agree with that switch.
sorvik_server_manager_event_t* record(sorvik_server_manager_event_type_t type, void* payload = nullptr) {
  return new sorvik_server_manager_event_t{type, payload};
}

// Tells only whether a null payload is worth a warning. Types not named here count as carrying
// one, so a new event without a payload has to be added or each free of it would log.
bool carries_payload(sorvik_server_manager_event_type_t type) {
  return type != SorvikServerManagerEventTypeClientDisconnected && type != SorvikServerManagerEventTypeServicesStopped &&
         type != SorvikServerManagerEventTypeMeteredThroughputRequest;
}

// The counterpart of to_record: each case undoes the allocation made there, delete for records
// made with new and free for C texts. A payload type changed in one place must be changed in the
// other, since deleting through the wrong type is undefined behaviour.
void release_payload(sorvik_server_manager_event_type_t type, void* payload) {
  switch (type) {
    case SorvikServerManagerEventTypeQrCodeGenerated:
      delete static_cast<sorvik_server_manager_qrinfo_t*>(payload);
      return;
    case SorvikServerManagerEventTypePairRequest:
    case SorvikServerManagerEventTypeServicesStarted:
      std::free(payload);
      return;
    case SorvikServerManagerEventTypeIncompatibleNetProtocol:
    case SorvikServerManagerEventTypeIncompatibleApplication: {
      auto* peer = static_cast<sorvik_server_manager_incompatible_peer_t*>(payload);
      // The texts go before the record that points to them. Either may be null, which free
      // ignores.
      std::free(peer->host_name);
      std::free(peer->app_identity);
      delete peer;
      return;
    }
    case SorvikServerManagerEventTypeVideoStarted:
      delete static_cast<sorvik_server_manager_video_started_t*>(payload);
      return;
    case SorvikServerManagerEventTypeQualityUpdate:
      delete static_cast<sorvik_network_quality_t*>(payload);
      return;
    case SorvikServerManagerEventTypeConnectionTypeChanged:
      delete static_cast<sorvik_network_quality_lock_t*>(payload);
      return;
    default:
      // The connection data is the caller's; a payload on a type without one is of unknown kind
      // (the record was altered by its holder) and is left alone.
      return;
  }
}

}  // namespace

// Turns one engine event into one heap record, choosing the type and the matching payload
// together. Payloads such as the pairing code and the connection data are moved out, so the
// engine's event is spent afterwards. The caller owns the record and gives it back through
// sorvik_server_manager_event_free.
sorvik_server_manager_event_t* to_record(sorvik_server::ServerManagerEvent&& engine_event) {
  return std::visit(
      Overloaded{
          [](event::QrCodeGenerated& e) {
            return record(SorvikServerManagerEventTypeQrCodeGenerated,
                          new sorvik_server_manager_qrinfo_t{std::move(e.info)});
          },
          [](event::ClientConnected& e) {
            // This payload is not released with the event, so the caller must take the pointer out
            // of the record before freeing it.
            return record(SorvikServerManagerEventTypeClientConnected, conn_data::make(std::move(e.data)));
          },
          [](event::PairRequest& e) {
            return record(SorvikServerManagerEventTypePairRequest, peer_name_text(e.peer_name));
          },
          [](event::IncompatibleNetProtocol& e) {
            const std::uint32_t newer =
                e.incompatible.kind == sorvik_server::ProtocolIncompatible::Kind::PeerIsNewer ? 2 : 1;
            return record(SorvikServerManagerEventTypeIncompatibleNetProtocol, incompatible_peer(e.packet, newer));
          },
          [](event::IncompatibleApplication& e) {
            // Zero because no protocol direction applies; the event type already says that the
            // applications differ.
            return record(SorvikServerManagerEventTypeIncompatibleApplication, incompatible_peer(e.packet, 0));
          },
          [](event::ClientDisconnected&) { return record(SorvikServerManagerEventTypeClientDisconnected); },
          [](event::ServicesStarted& e) {
            return record(SorvikServerManagerEventTypeServicesStarted, peer_name_text(e.peer_name));
          },
          [](event::ServicesStopped&) { return record(SorvikServerManagerEventTypeServicesStopped); },
          [](event::VideoStarted& e) { return record(SorvikServerManagerEventTypeVideoStarted, video_started(e)); },
          [](event::QualityUpdate& e) {
            return record(SorvikServerManagerEventTypeQualityUpdate, quality_snapshot(e.snapshot));
          },
          [](event::MeteredThroughputRequest&) {
            return record(SorvikServerManagerEventTypeMeteredThroughputRequest);
          },
          [](event::ConnectionTypeChanged& e) {
            return record(SorvikServerManagerEventTypeConnectionTypeChanged,
                          new sorvik_network_quality_lock_t{std::move(e.network_quality)});
          },
      },
      engine_event.value);
}

}  // namespace sorvik_ffi_server::server_event

namespace {
using sorvik_ffi_core::args::first_null_logged;
using sorvik_ffi_core::args::first_null_silent;
using sorvik_ffi_server::server_event::kServerEventTarget;

// The manager's thread has ended and every event was taken.
SorvikResult event_channel_closed() {
  // Shared by both receive exports, so a closed channel gives the same text whichever one noticed
  // it.
  const std::string text =
      "Error receiving server event: " +
      std::string(sorvik_utils::channel::to_string(sorvik_utils::channel::TryRecvError::Disconnected));
  sorvik_utils::log::error(kServerEventTarget, "{}", text);
  return sorvik_ffi_core::unexpected(text);
}
}  // namespace

extern "C" {

SORVIK_EXPORT SorvikResult sorvik_server_manager_try_recv_event(sorvik_server_manager_t* server,
                                                                sorvik_server_manager_event_t** event) {
  return sorvik_ffi_core::catch_at_boundary(kServerEventTarget, [&] {
    if (auto bad = first_null_logged(kServerEventTarget, {{server, "server"}})) return *bad;
    if (auto bad = first_null_silent({{event, "event"}})) return *bad;
    auto received = server->manager.event_try_recv();
    if (!received) {
      // An empty channel is an ordinary answer for a poll: it has its own code, no message and no
      // log line. *event is not written, so only a success may be followed by reading it.
      if (received.error() == sorvik_server::TryRecvResult::Empty) return SorvikResult{SorvikResultEmptyChannel, nullptr};
      return event_channel_closed();
    }
    *event = sorvik_ffi_server::server_event::to_record(std::move(*received));
    return sorvik_ffi_core::success();
  });
}

SORVIK_EXPORT SorvikResult sorvik_server_manager_recv_event_timeout(sorvik_server_manager_t* server,
                                                                    sorvik_server_manager_event_t** event,
                                                                    uint64_t timeout_ms) {
  return sorvik_ffi_core::catch_at_boundary(kServerEventTarget, [&] {
    if (auto bad = first_null_logged(kServerEventTarget, {{server, "server"}})) return *bad;
    if (auto bad = first_null_silent({{event, "event"}})) return *bad;
    // Waits on the channel for up to the given time instead of returning at once. Running out of
    // time gives the same code as an empty poll, so one loop can handle both exports; only a
    // closed channel is an error.
    auto received = server->manager.event_rx().recv_timeout(sorvik_utils::channel::wait_of_ms(timeout_ms));
    if (!received) {
      if (received.error() == sorvik_utils::channel::RecvTimeoutError::Timeout) {
        return SorvikResult{SorvikResultEmptyChannel, nullptr};
      }
      return event_channel_closed();
    }
    *event = sorvik_ffi_server::server_event::to_record(std::move(*received));
    return sorvik_ffi_core::success();
  });
}

// Frees the record and, except for connection data, its payload. Pointers borrowed from the event,
// such as the quality snapshot or the pairing code's bytes, are invalid afterwards.
SORVIK_EXPORT void sorvik_server_manager_event_free(sorvik_server_manager_event_t* event) {
  if (event == nullptr) return;
  // A null payload is normal for the types that carry none and passes silently. For the others it
  // is logged and the record is still freed; a video start without an initial state ends up here.
  if (event->payload == nullptr && sorvik_ffi_server::server_event::carries_payload(event->type)) {
    sorvik_utils::log::warn(kServerEventTarget, "Unexpected null payload for {} event", sorvik_server::event_type_name(event->type));
  } else if (event->payload != nullptr) {
    sorvik_ffi_server::server_event::release_payload(event->type, event->payload);
  }
  delete event;
}

SORVIK_EXPORT SorvikResult sorvik_server_event_get_quality(const sorvik_server_manager_event_t* event,
                                                           sorvik_network_quality_t** quality) {
  return sorvik_ffi_core::catch_at_boundary(kServerEventTarget, [&] {
    if (auto bad = first_null_logged(kServerEventTarget, {{event, "event"}})) return *bad;
    if (auto bad = first_null_silent({{quality, "quality"}})) return *bad;
    // The payload is an untyped pointer, so the type has to be checked before the cast below can
    // be relied on.
    if (event->type != SorvikServerManagerEventTypeQualityUpdate) {
      sorvik_utils::log::error(kServerEventTarget, "Invalid event passed to get_quality: {}",
                               sorvik_server::event_type_name(event->type));
      return SorvikResult{SorvikResultInvalidArgument, nullptr};
    }
    *quality = static_cast<sorvik_network_quality_t*>(event->payload);
    return sorvik_ffi_core::success();
  });
}

// The caller gets a copy of its own, which outlives the event. A payload that cannot be a C text
// is an error here rather than being cut short, since a shortened pairing code would be of no use.
SORVIK_EXPORT SorvikResult sorvik_server_manager_qrinfo_get_string(const sorvik_server_manager_qrinfo_t* qrinfo,
                                                                   char** payload) {
  return sorvik_ffi_core::catch_at_boundary(kServerEventTarget, [&] {
    if (auto bad = first_null_logged(kServerEventTarget, {{qrinfo, "qrinfo"}})) return *bad;
    if (auto bad = first_null_silent({{payload, "payload"}})) return *bad;
    auto copy = sorvik_ffi_core::c_str::to_c(qrinfo->info.payload_string, kServerEventTarget,
                                             "Payload string likely isn't C compatible");
    if (!copy) return copy.error();
    *payload = *copy;
    return sorvik_ffi_core::success();
  });
}

// Lends the bytes held inside qrinfo without copying them. They must not be freed by the caller
// and last only until the event is freed. Go by data_len, as no terminator is promised.
SORVIK_EXPORT SorvikResult sorvik_server_manager_qrinfo_get_code(const sorvik_server_manager_qrinfo_t* qrinfo,
                                                                 const uint8_t** data, size_t* data_len) {
  return sorvik_ffi_core::catch_at_boundary(kServerEventTarget, [&] {
    if (auto bad = first_null_logged(kServerEventTarget, {{qrinfo, "qrinfo"}, {data, "data"}, {data_len, "data_len"}})) {
      return *bad;
    }
    *data = qrinfo->info.data.data();
    *data_len = qrinfo->info.data.size();
    return sorvik_ffi_core::success();
  });
}

}  // extern "C"
