// DatagramRuntime: the UDP side of one session over one connected datagram socket. from_socket
// creates the session's channels and shared state and starts the read, write (with its
// transmitter) and pulse threads; the owner then works through the channel ends, stops the
// runtime with shutdown_external (and a Stop on the send channel) and joins it with wait_for_exit.
// A host-carried socket needs its adapter's external channels; it gets their session-data pair.
// Every ending produces at least one termination event on runtime_event_receiver().
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sorvik_net/connectivity/network_quality.h"
#include "sorvik_net/external_socket.h"
#include "sorvik_net/runtime/datagram/pulse.h"
#include "sorvik_net/runtime/datagram/stats.h"
#include "sorvik_net/runtime/datagram/termination.h"
#include "sorvik_net/session/role.h"
#include "sorvik_net/sockets/connected_socket.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/thread.h"

namespace sorvik_net::runtime::datagram {

// Intervals of the runtime's threads; tests shorten them.
struct DatagramRuntimeOptions {
  std::chrono::steady_clock::duration read_timeout = std::chrono::seconds(1);
  std::chrono::steady_clock::duration write_tick = std::chrono::seconds(1);
  std::chrono::steady_clock::duration pulse_period = std::chrono::milliseconds(50);
};

using MessageBatch = std::vector<protocol::NetworkMessage>;

class DatagramRuntime {
 public:
  static DatagramRuntime from_socket(std::unique_ptr<sockets::connected_socket::ConnectedUdpSocket> socket,
                                     session::Role role, std::optional<LostMessageSender> loss_sender,
                                     connectivity::ResolvedAdapterType adapter_type,
                                     DatagramRuntimeOptions options = {},
                                     const external_socket::ExternalSocketChannels* external_channels = nullptr);
  DatagramRuntime(DatagramRuntime&&) = default;
  DatagramRuntime& operator=(DatagramRuntime&&) = default;

  const std::string& socket_name() const { return socket_name_; }
  // Asks every thread to stop and reports "Stopped"; returns at once.
  void shutdown_external() const;
  // Releases the runtime's channel ends and joins the read, write and pulse threads in turn.
  void wait_for_exit() &&;

  const sorvik_utils::channel::Sender<MessageBatch>& message_sender() const { return message_sender_; }
  const sorvik_utils::channel::Receiver<MessageBatch>& message_receiver() const { return message_receiver_; }
  const PulseSender& send_event_sender() const { return send_event_sender_; }
  const sorvik_utils::channel::Receiver<RuntimeEvent>& runtime_event_receiver() const { return runtime_event_receiver_; }
  const sorvik_utils::channel::Receiver<LostBatch>& lost_message_receiver() const { return lost_message_receiver_; }
  // Disconnects when the write side has ended.
  const sorvik_utils::channel::Receiver<std::monostate>& disconnect_receiver() const { return disconnect_receiver_; }
  const connectivity::NetworkQualityLock& network_quality() const { return network_quality_; }
  const DatagramStats& stats() const { return *stats_; }

 private:
  DatagramRuntime() = default;

  sorvik_utils::channel::Sender<MessageBatch> message_sender_;
  PulseSender send_event_sender_;
  RuntimeEventSender termination_sender_;
  std::shared_ptr<std::atomic<bool>> running_;
  sorvik_utils::channel::Receiver<MessageBatch> message_receiver_;
  sorvik_utils::channel::Receiver<RuntimeEvent> runtime_event_receiver_;
  sorvik_utils::channel::Receiver<LostBatch> lost_message_receiver_;
  sorvik_utils::channel::Receiver<std::monostate> disconnect_receiver_;
  std::string socket_name_;
  sorvik_utils::thread::JoinHandle<void> read_thread_;
  sorvik_utils::thread::JoinHandle<void> write_thread_;
  sorvik_utils::thread::JoinHandle<void> pulse_thread_;
  connectivity::NetworkQualityLock network_quality_;
  std::shared_ptr<DatagramStats> stats_;
};

}  // namespace sorvik_net::runtime::datagram
