// The records that cross between the connectivity state, its processing thread and the server
// manager: commands and reports, the outcome of admitting an interface, the connected-interface
// record, the flows between the thread and the static channels, and the pending interface that
// starts its session on the thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "sorvik_net/connectivity/resolved_adapter_type.h"
#include "sorvik_net/external_socket.h"
#include "sorvik_net/listener/records.h"
#include "sorvik_net/session/session.h"

namespace sorvik_net::connectivity_state {

using connectivity::ResolvedAdapterType;
using sockets::connected_stream::AdapterType;

struct DiscoveredInterfaceResult {
  std::optional<ResolvedAdapterType> connection_type;  // set only when made active
  bool made_active = false;

  std::string debug() const;
  friend bool operator==(const DiscoveredInterfaceResult&, const DiscoveredInterfaceResult&) = default;
};

struct ConnectionInfo {
  ResolvedAdapterType resolved_adapter_type;
  std::string debug() const;
};

class PendingDiscoveredInterface {
 public:
  PendingDiscoveredInterface(listener::PendingConnectedSession pending,
                             std::optional<external_socket::ExternalSocketChannels> external_socket_channels,
                             session::LostSender lost_tx)
      : pending_(std::move(pending)),
        external_socket_channels_(std::move(external_socket_channels)),
        lost_tx_(std::move(lost_tx)) {}
  PendingDiscoveredInterface(PendingDiscoveredInterface&&) noexcept = default;
  PendingDiscoveredInterface& operator=(PendingDiscoveredInterface&&) noexcept = default;

  ResolvedAdapterType resolved() const { return pending_.pending_connected_session.resolved_adapter_type(); }
  const std::optional<external_socket::ExternalSocketChannels>& external_socket_channels() const {
    return external_socket_channels_;
  }
  // Starts the session's runtimes; the peer name and the known host are dropped.
  listener::AcceptedRunningSession start(const session::SessionRuntimeOptions& options = {}) &&;

 private:
  listener::PendingConnectedSession pending_;
  std::optional<external_socket::ExternalSocketChannels> external_socket_channels_;
  session::LostSender lost_tx_;
};

struct ConnectivityCommand {
  struct UpdatedNetworkQuality {};
  struct DiscoveredInterface {
    PendingDiscoveredInterface pending;
  };
  struct Shutdown {};
  struct Terminated {};
  struct ProcessedDiscoveredInterface {
    std::optional<DiscoveredInterfaceResult> result;
  };
  struct ShutdownExternalSocket {
    ResolvedAdapterType type;
  };
  std::variant<UpdatedNetworkQuality, DiscoveredInterface, Shutdown, Terminated, ProcessedDiscoveredInterface,
               ShutdownExternalSocket>
      value;

  // "ConnectivityCommand::" and the variant's text name.
  std::string to_string() const;
};

struct ConnectivityCommandResult {
  struct UpdatedNetworkQuality {};
  struct Terminated {};
  struct ProcessedDiscoveredInterface {
    std::optional<DiscoveredInterfaceResult> result;
  };
  std::variant<UpdatedNetworkQuality, Terminated, ProcessedDiscoveredInterface> value;

  std::string debug() const;
};

// Which sender of the active interface a message goes to.
enum class SocketRole : std::uint8_t { Stream = 0, Session = 1 };

struct ConnectedInterface {
  session::RunningSession running_session;
  AdapterType canonical = AdapterType::Unknown;
  AdapterType datagram_adapter = AdapterType::Unknown;
  ResolvedAdapterType resolved = ResolvedAdapterType::WiFi;
  bool active = false;
  bool terminated = false;

  static ConnectedInterface from_accepted(listener::AcceptedRunningSession accepted, bool active) {
    return {std::move(accepted.running_session), accepted.canonical, accepted.datagram_adapter, accepted.resolved,
            active, false};
  }
  std::string debug() const;
};

struct FlowToOutbound {
  session::EventReceiver stream;
  session::EventReceiver session;
};

struct FlowToInbound {
  session::BatchSender stream;
  session::BatchSender session;
};

// "Some(WiFi)" or "None".
std::string optional_type_debug(std::optional<ResolvedAdapterType> type);

}  // namespace sorvik_net::connectivity_state
