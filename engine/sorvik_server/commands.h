// The two vocabularies between the application and the manager thread: commands in (a channel of
// 2, many senders) and events out (a channel of 10, one sender). An event's number is the event
// type the C facade reports; the numbers are a contract and never change.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sorvik_net/connectivity/network_quality.h"
#include "sorvik_net/connectivity/resolved_adapter_type.h"
#include "sorvik_net/external_socket.h"
#include "sorvik_net/handshake/protocol.h"
#include "sorvik_net/session/session.h"
#include "sorvik_services/shared/event/event.h"
#include "sorvik_services/shared/service.h"
#include "sorvik_utils/channel.h"

namespace sorvik_server {

using sorvik_net::connectivity::NetworkQualityLock;
using sorvik_net::connectivity::ResolvedAdapterType;
using sorvik_net::handshake::protocol::PeerInfoPacket;
using sorvik_net::handshake::protocol::ProtocolIncompatible;

inline constexpr std::size_t kCommandCapacity = 2;
inline constexpr std::size_t kEventCapacity = 10;

enum class ServerDebugCommand : std::uint8_t { TestCrashClient = 0 };

namespace command {
struct Stop {};
struct ApprovePairing {
  bool approved = false;
};
struct Disconnect {};
struct DebugCommand {
  ServerDebugCommand command = ServerDebugCommand::TestCrashClient;
};
struct SetConnectivityEnabled {
  bool enabled = false;
};
struct MeteredThroughputUpdate {
  std::uint32_t bytes_per_second = 0;
};
struct ResetPairing {};
struct ExternalSocketRuntimeAvailable {
  bool available = false;
  ResolvedAdapterType adapter = ResolvedAdapterType::P2PWiFi;
};
}  // namespace command

// A small value, copied; the variant order is the command numbering.
struct ServerManagerCommand {
  std::variant<command::Stop, command::ApprovePairing, command::Disconnect, command::DebugCommand,
               command::SetConnectivityEnabled, command::MeteredThroughputUpdate, command::ResetPairing,
               command::ExternalSocketRuntimeAvailable>
      value;

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  // "Stop", "ApprovePairing(true)", "ExternalSocketRuntimeAvailable(false, P2PWiFi)", ...
  std::string debug() const;
};

// The pairing QR code: the payload text and its modules, one byte each (1 dark), row after row.
struct QrCodeInfo {
  std::string payload_string;
  std::vector<std::uint8_t> data;
  // Modules per side (the symbol is square).
  std::size_t width() const;
};

// Everything the application needs to talk to a connected client; the application owns these
// channel ends once the event is taken.
struct ConnectionData {
  sorvik_net::session::SessionSenders session_senders;
  sorvik_net::session::SessionReceivers session_receivers;
  std::optional<NetworkQualityLock> network_quality;
  sorvik_net::external_socket::ExternalSocketFFIChannels external_socket_channels;
  sorvik_net::external_socket::ExternalSocketFFIChannelsCollection external_socket_channels_collection;
  sorvik_utils::channel::Receiver<sorvik_services_shared::event::Event> ffi_input_rx;
};

using PeerName = std::string;

namespace event {
struct QrCodeGenerated {
  QrCodeInfo info;
};
struct ClientConnected {
  ConnectionData data;
};
struct PairRequest {
  std::string peer_name;
};
struct IncompatibleNetProtocol {
  PeerInfoPacket packet;
  ProtocolIncompatible incompatible;
};
struct IncompatibleApplication {
  PeerInfoPacket packet;
};
struct ClientDisconnected {};
struct ServicesStarted {
  PeerName peer_name;
};
struct ServicesStopped {};
// The video service's start report, as that service defines it.
struct VideoStarted {
  std::shared_ptr<const sorvik_services_shared::video::VideoServiceEvent> event;
};
struct QualityUpdate {
  sorvik_net::connectivity::NetworkQualityData snapshot;
};
struct MeteredThroughputRequest {};
struct ConnectionTypeChanged {
  std::optional<NetworkQualityLock> network_quality;
};
}  // namespace event

// Moved to the receiver. The variant index is the C event type (0 to 11).
struct ServerManagerEvent {
  std::variant<event::QrCodeGenerated, event::ClientConnected, event::PairRequest, event::IncompatibleNetProtocol,
               event::IncompatibleApplication, event::ClientDisconnected, event::ServicesStarted,
               event::ServicesStopped, event::VideoStarted, event::QualityUpdate, event::MeteredThroughputRequest,
               event::ConnectionTypeChanged>
      value;

  std::uint32_t event_type() const { return static_cast<std::uint32_t>(value.index()); }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  // The variant's name, as the C facade's enumeration spells it.
  std::string_view name() const;
};

std::string_view event_type_name(std::uint32_t event_type);

// "None", or "Some(" and the record's debug form and ")".
std::string network_quality_debug(const std::optional<NetworkQualityLock>& network_quality);

using CommandSender = sorvik_utils::channel::Sender<ServerManagerCommand>;
using CommandReceiver = sorvik_utils::channel::Receiver<ServerManagerCommand>;
using EventSender = sorvik_utils::channel::Sender<ServerManagerEvent>;
using EventReceiver = sorvik_utils::channel::Receiver<ServerManagerEvent>;

}  // namespace sorvik_server
