// The shared state of one running video service (ServiceState, behind the state lock) and the
// records of its four variants. Every variant holds a coordinator sender, so a handler that takes
// the state out of the lock leaves `Idle` with a copy of it in its place and puts the new state
// back before it releases the lock. The coordinator's thread and the main thread share the state;
// the capture thread only raises the termination flag, without the lock.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <variant>

#include "sorvik_net/connectivity/network_quality.h"
#include "sorvik_net/session/session.h"
#include "sorvik_services_server/video/clock.h"
#include "sorvik_services_server/video/controller.h"
#include "sorvik_services_server/video/events.h"
#include "sorvik_services_server/video/pipeline.h"
#include "sorvik_services_server/video/settings.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/sync/mutex.h"
#include "sorvik_utils/thread.h"

namespace sorvik_services_server::video {

using sorvik_net::connectivity::NetworkQualityLock;
using sorvik_net::session::DisconnectedReceiver;

// The main thread's one command.
struct ServiceCommand {
  struct Stop {};
  Stop value;
};

// A handshake older than this is sent again.
inline constexpr std::chrono::milliseconds kHandshakeResendAfter{100};

// The service waits for the client's init message.
struct HandshakingStateAwaitingInit {
  sorvik_utils::channel::Sender<ServiceCommand> main_command_tx;
  EventSender datagram_sender;  // the session's datagram path
  CoordinatorSender coordinator;
  DisconnectedReceiver disconnected;
  sorvik_utils::thread::JoinHandle<void> main_thread;
  SharedController controller;
  NetworkQualityLock network_quality;
  StateTree state_tree;
  TerminationFlag termination;
  float fps_limit = 0.0f;
  std::shared_ptr<const MonotonicClock> clock;
  std::shared_ptr<const PipelineEnvironment> pipeline;  // none: every start is refused
};

// The handshake was sent; the service waits for the client's start message.
struct HandshakingStateAwaitingStart {
  HandshakingStateAwaitingInit awaiting_init;
  Instant timestamp;  // taken just before the handshake was sent
  EncoderInitialState initial_state;

  // Strictly more than 100 ms since the time stamp.
  bool timed_out() const;
};

// The two threads of a started service with their command senders, for stopping them: the
// capture thread first, then the main thread.
struct ThreadJoiner {
  sorvik_utils::channel::Sender<CapturerCommand> capturer_command_tx;
  sorvik_utils::thread::JoinHandle<void> capturer_thread;
  sorvik_utils::channel::Sender<ServiceCommand> main_command_tx;
  sorvik_utils::thread::JoinHandle<void> main_thread;
};

// The capture pipeline runs. Releasing the meter tells its thread to stop; nobody joins it.
struct StartedState {
  sorvik_utils::channel::Sender<CapturerCommand> capturer_command_tx;
  ThreadJoiner joiner;
  std::unique_ptr<integrated_meter::IntegratedNetMeter> meter;
  sorvik_utils::channel::Sender<LostBatch> lost_tx;  // to the capture thread
  CoordinatorSender coordinator;
  TerminationFlag termination;
};

class ServiceState {
 public:
  struct Idle {
    CoordinatorSender coordinator;
  };
  using Variant = std::variant<Idle, HandshakingStateAwaitingInit, HandshakingStateAwaitingStart, StartedState>;

  explicit ServiceState(Variant value) : value(std::move(value)) {}
  ServiceState(ServiceState&&) noexcept = default;
  ServiceState& operator=(ServiceState&&) noexcept = default;

  // "ServiceState::Idle", "ServiceState::HandshakingInit", "ServiceState::HandshakingStart",
  // "ServiceState::Started".
  std::string debug() const;
  // Started with its termination flag raised.
  bool terminated() const;
  const CoordinatorSender& coordinator() const;
  // Moves the state out, leaving Idle with a copy of the coordinator sender.
  ServiceState take();

  Variant value;
};

using StateLock = sorvik_utils::sync::Mutex<ServiceState>;
using SharedServiceState = std::shared_ptr<StateLock>;

// How a handler of the main thread fails on a poisoned state lock: "Failed to grab the state of the
// EncoderService!" and the lock error, thrown as std::runtime_error.
[[noreturn]] void fail_state_lock(const PoisonError& error);
// The failure text of an unchecked result that held `error`.
std::string unwrap_failure(const PoisonError& error);

}  // namespace sorvik_services_server::video
