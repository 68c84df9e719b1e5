// StreamRuntime: carries the framed messages of one connected stream socket of a session on its
// own named threads: Read (bytes to messages, delivered in runs of one channel and type), Write
// (queued events to bytes; pulses on a lane of their own, ahead of the send queue) and, for the
// session-data socket of a wired link only, Pulse (pings and the pong watchdog). Its NetworkQuality
// record carries the write thread's send backlog. from_socket starts them; shutdown asks them to end (the owner also queues a
// Stop); wait_for_exit joins them. The first thread to end clears `running` and reports; every
// ending thread reports once more (the event channel keeps two).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "sorvik_net/connectivity/network_quality.h"
#include "sorvik_net/external_socket.h"
#include "sorvik_net/runtime/stream/delivery.h"
#include "sorvik_net/runtime/stream/pulse.h"
#include "sorvik_net/runtime/stream/termination.h"
#include "sorvik_net/runtime/termination_reason.h"
#include "sorvik_net/sockets/connected_stream.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/thread.h"

namespace sorvik_net::runtime::stream {

inline constexpr std::size_t kSendQueueCapacity = 5000;
inline constexpr std::size_t kEventChannelCapacity = 2;
// Pings and pong answers waiting for the write thread: ten seconds of pings, far more than the
// watchdog waits.
inline constexpr std::size_t kPulseLaneCapacity = 256;
// SO_SNDBUF of a wired link's session-data socket (the kernel doubles it): some milliseconds of a
// gigabit link at a local network's round trips.
inline constexpr std::size_t kSessionSendBuffer = 256 * 1024;

// Intervals of the runtime's threads; tests shorten them.
struct StreamRuntimeOptions {
  std::chrono::steady_clock::duration write_tick = std::chrono::seconds(1);
  std::chrono::steady_clock::duration empty_pause = std::chrono::milliseconds(100);
  std::chrono::steady_clock::duration delivery_timeout = kDeliveryTimeout;
  PulseTimers pulse;
  // Bytes of this stream that were read before the runtime started (the handshake's read-ahead):
  // the read thread takes them first.
  protocol::Bytes read_ahead;
};

// The runtime's stop handle: clears `running` and reports Stopped.
class Shutdown {
 public:
  Shutdown() = default;
  Shutdown(RuntimeEventSender events, Running running) : events_(std::move(events)), running_(std::move(running)) {}
  void shutdown() const;

 private:
  RuntimeEventSender events_;
  Running running_;
};

class StreamRuntime {
 public:
  // Refuses an external socket without `external_channels` (std::logic_error "Expected external
  // channels"); the channels are borrowed and ignored for the other kinds.
  static StreamRuntime from_socket(sockets::connected_stream::ConnectedSyncStream socket,
                                   connectivity::ResolvedAdapterType link, StreamRunTimeRole role,
                                   const external_socket::ExternalSocketChannels* external_channels = nullptr,
                                   StreamRuntimeOptions options = {});
  StreamRuntime(StreamRuntime&&) = default;
  StreamRuntime& operator=(StreamRuntime&&) = default;

  std::string socket_name() const { return socket_name_; }
  // "[socket] [link] [role]", the prefix of the thread names.
  const std::string& name() const { return name_; }
  bool is_external() const { return external_; }
  bool has_pulse() const { return pulse_thread_.joinable(); }

  // Asks the threads to end and returns at once; touches neither the socket nor the queue.
  void shutdown() const;
  // Releases the runtime's channel ends and joins Read, Write and Pulse, in that order.
  void wait_for_exit() &&;

  const DeliverySender& delivery_sender() const { return delivery_tx_; }
  const DeliveryReceiver& delivery_receiver() const { return delivery_rx_; }
  const SendQueueSender& send_queue_sender() const { return send_tx_; }
  const sorvik_utils::channel::Receiver<RuntimeEvent>& runtime_event_receiver() const { return event_rx_; }
  // Disconnects once the write thread has ended.
  const sorvik_utils::channel::Receiver<std::monostate>& disconnect_receiver() const { return disconnect_rx_; }
  const connectivity::NetworkQualityLock& network_quality() const { return network_quality_; }
  const SharedStreamPulseState& pulse_state() const { return pulse_state_; }

 private:
  StreamRuntime() = default;

  DeliverySender delivery_tx_;
  DeliveryReceiver delivery_rx_;
  SendQueueSender send_tx_;
  Shutdown stop_;
  sorvik_utils::channel::Receiver<RuntimeEvent> event_rx_;
  sorvik_utils::channel::Receiver<std::monostate> disconnect_rx_;
  std::string socket_name_;
  std::string name_;
  sorvik_utils::thread::JoinHandle<void> read_thread_;
  sorvik_utils::thread::JoinHandle<void> write_thread_;
  sorvik_utils::thread::JoinHandle<void> pulse_thread_;
  connectivity::NetworkQualityLock network_quality_;
  SharedStreamPulseState pulse_state_;
  bool external_ = false;
};

}  // namespace sorvik_net::runtime::stream
