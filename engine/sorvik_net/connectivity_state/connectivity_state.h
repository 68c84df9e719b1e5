// ConnectivityState: the owner of one connected period's connectivity. It creates the static
// channels that services and the router use whichever link carries the traffic, starts the
// processing thread that moves traffic between them and the connected interfaces, and talks to it
// only through two command channels, the active quality slot and the has-Wi-Fi flag. Used from
// the server manager's thread only. Dropping it shuts the thread down and joins it.
#pragma once

#include <map>
#include <memory>
#include <optional>

#include "sorvik_net/connectivity_state/inner_state.h"
#include "sorvik_net/connectivity_state/reader_writer.h"

namespace sorvik_net::connectivity_state {

class ConnectivityState {
 public:
  explicit ConnectivityState(std::shared_ptr<LinkSettings> settings, ConnectivityOptions options = {});
  ConnectivityState(const ConnectivityState&) = delete;
  ConnectivityState& operator=(const ConnectivityState&) = delete;
  ~ConnectivityState();

  session::SessionSenders static_senders() const { return static_senders_; }
  session::SessionReceivers static_receivers() const { return static_receivers_; }
  session::LostSender lost_tx() const { return lost_tx_; }

  // Hands one handshaken session to the thread and waits (about 1 s at most) for its outcome.
  std::optional<DiscoveredInterfaceResult> add_interface(listener::PendingConnectedSession pending);
  std::optional<ConnectivityCommandResult> check_commands();
  ConnectivityCommandResult process_cmd_from_inner(ConnectivityCommand command);
  std::optional<ConnectionInfo> active_connection() const;
  std::optional<ConnectionInfo> active_connection_type() const { return active_connection(); }
  bool has_wifi_interface() const { return has_wifi_interface_->load(std::memory_order_relaxed); }
  std::optional<connectivity::NetworkQualityLock> network_quality() const { return *active_quality_->read(); }
  const external_socket::ExternalSocketChannels& external_socket_channels_ref() const;
  external_socket::ExternalSocketFFIChannelsCollection external_socket_channel_collection() const;
  void shutdown_external(ResolvedAdapterType type);
  // Stops the thread and joins it; a second call only logs.
  void shutdown();

 private:
  session::SessionSenders static_senders_;
  session::SessionReceivers static_receivers_;
  session::LostSender lost_tx_;
  sorvik_utils::channel::Sender<std::monostate> disconnected_tx_;  // never sends; closes on drop
  QualitySlot active_quality_;
  CommandSender control_tx_;
  CommandReceiver internal_state_rx_;
  std::optional<sorvik_utils::thread::JoinHandle<void>> inner_thread_;
  SharedFlag has_wifi_interface_;
  std::map<ResolvedAdapterType, external_socket::ExternalSocketChannels> external_socket_channels_;
  ConnectivityOptions options_;
};

}  // namespace sorvik_net::connectivity_state
