// The processing state of one connectivity state: the connected interfaces, ranked best first, the
// active interface's senders, the deferred outbound events and the peer-ready gate. Only the
// processing thread touches it (reader_writer.h); the quality slot and the has-Wi-Fi flag are
// shared with the connectivity state.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sorvik_net/connectivity_state/link_settings.h"
#include "sorvik_net/connectivity_state/options.h"
#include "sorvik_net/connectivity_state/records.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/sync/rwlock.h"

namespace sorvik_net::connectivity_state {

using QualitySlot = std::shared_ptr<sorvik_utils::sync::RwLocked<std::optional<connectivity::NetworkQualityLock>>>;
using CommandSender = sorvik_utils::channel::Sender<ConnectivityCommand>;
using CommandReceiver = sorvik_utils::channel::Receiver<ConnectivityCommand>;
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

class InnerState {
 public:
  InnerState(CommandSender external_state_tx, QualitySlot active_quality, SharedFlag has_wifi_interface,
             std::shared_ptr<LinkSettings> settings, ConnectivityOptions options = {});
  InnerState(const InnerState&) = delete;
  InnerState& operator=(const InnerState&) = delete;
  ~InnerState();

  // Admits, starts and inserts; nothing when refused.
  std::optional<DiscoveredInterfaceResult> add_interface(PendingDiscoveredInterface pending);
  void add_and_sort(ConnectedInterface interface);
  void sort_interfaces();
  void upgrade_to_connected_interface(const ConnectedInterface& interface);
  void update_adapter_type(std::optional<AdapterType> canonical, std::optional<ResolvedAdapterType> resolved);
  static void replace_network_quality(const QualitySlot& slot, connectivity::NetworkQualityLock quality);
  std::optional<ResolvedAdapterType> active_connection_type() const;
  // Latches on the first round-trip sample of the active link and re-sends what was deferred.
  bool peer_ready_check();
  void check_highest_priority_interface();

  // Puts the outcome of one admission on the report channel without waiting.
  void report_processed(std::optional<DiscoveredInterfaceResult> result);

  void send_msg(SocketRole role, runtime::SocketSendEvent event);
  void process_deferred_messages();
  void check_runtime_termination();
  void shutdown();
  void shutdown_external(ResolvedAdapterType type);
  void on_preference_changed();
  std::string status_line() const;

  const std::vector<ConnectedInterface>& interfaces() const { return interfaces_; }
  const std::vector<ConnectedInterface>& deactivated() const { return deactivated_; }
  bool peer_ready() const { return peer_ready_; }
  std::size_t deferred_len() const { return deferred_stream_.size() + deferred_session_.size(); }
  std::size_t deferred_bytes() const { return deferred_stream_bytes_ + deferred_session_bytes_; }
  // True while the stream events waiting fill a bound: the static stream channel is left alone.
  bool stream_deferred_full() const {
    return deferred_stream_.size() >= options_.deferred_stream_bound ||
           deferred_stream_bytes_ >= options_.deferred_stream_bytes;
  }
  // Once a pass: ends the active link of a peer that leaves the stream side full for too long.
  void check_unresponsive(std::chrono::steady_clock::time_point now);
  std::uint64_t dropped_deferred() const { return dropped_deferred_; }
  const ConnectivityOptions& options() const { return options_; }
  const LinkSettings& settings() const { return *settings_; }

 private:
  struct Deferred {
    std::uint64_t seq;
    SocketRole role;
    runtime::SocketSendEvent event;
    std::size_t bytes;
  };
  void defer(SocketRole role, runtime::SocketSendEvent event);
  void refresh_has_wifi();
  void fallback();
  std::string quality_debug() const;

  std::vector<ConnectedInterface> interfaces_;
  std::vector<ConnectedInterface> deactivated_;
  // Two lists, merged by sequence number when re-sent, so the oldest session-data event can be
  // dropped without a scan.
  std::deque<Deferred> deferred_stream_;
  std::deque<Deferred> deferred_session_;
  std::size_t deferred_stream_bytes_ = 0;
  std::size_t deferred_session_bytes_ = 0;
  std::uint64_t next_seq_ = 0;
  std::uint64_t dropped_deferred_ = 0;
  // Since when the stream side has been full while the active link's peer has not answered.
  std::optional<std::chrono::steady_clock::time_point> stream_full_since_;
  bool drop_warned_ = false;
  // Every event waits while the peer has not answered; the re-send line gives their number.
  sorvik_utils::log::RateLimit no_ack_line_;
  std::optional<session::SessionSenders> active_senders_;
  CommandSender external_state_tx_;
  QualitySlot active_quality_;
  SharedFlag has_wifi_interface_;
  std::shared_ptr<LinkSettings> settings_;
  bool peer_ready_ = false;
  bool wifi_exclusive_ = true;
  ConnectivityOptions options_;
};

}  // namespace sorvik_net::connectivity_state
