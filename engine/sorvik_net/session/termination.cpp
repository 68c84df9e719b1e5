// How a running session notices the end of either runtime, stops the other, and joins both.
#include <expected>

#include "sorvik_net/session/session.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::session {
namespace {

constexpr std::string_view kTerminationTarget = "sorvik_net::session::termination";

using sorvik_utils::channel::RecvError;
using Received = std::expected<runtime::RuntimeEvent, RecvError>;

// Log form of an event or of a closed channel; the error text is fixed because RecvError carries
// no detail used here.
std::string received_debug(const Received& r) {
  return r ? "Ok(" + r->debug() + ")" : std::string("Err(RecvError)");
}

// A closed event channel yields no reason from the runtime, so it is logged and becomes
// UnknownError; a received event goes through from_runtime, where for example PulseTimeout becomes
// ConnectionTimeout. The prefix marks which caller logged the failure.
TerminationReason reason_of(const Received& r, std::string_view closed_log_prefix) {
  if (!r) {
    sorvik_utils::log::error(kTerminationTarget, "{}Error receiving termination reason: {}", closed_log_prefix,
                             sorvik_utils::channel::to_string(r.error()));
    return TerminationReason::UnknownError;
  }
  return from_runtime(r->termination);
}

enum class Side { Coordinator, Session };

// The side says which runtime ended, and so which one the caller still has to stop.
struct Taken {
  Side side;
  Received received;
};

// One wait (or poll) on both event receivers; neither is preferred.
std::optional<Taken> take_event(const runtime::stream::StreamRuntime& coordinator, const Runtime& session,
                                bool block) {
  // Filled by whichever handler the select runs, so it stays empty when a poll finds neither
  // receiver ready. The handlers capture it by reference, which is why both waiting forms run
  // before this function returns.
  std::optional<Taken> taken;
  sorvik_utils::channel::Select select;
  select.recv(coordinator.runtime_event_receiver(),
              [&](Received r) { taken.emplace(Taken{Side::Coordinator, std::move(r)}); });
  select.recv(session.event_receiver(), [&](Received r) { taken.emplace(Taken{Side::Session, std::move(r)}); });
  if (block) {
    select.wait();
  } else {
    select.try_wait();
  }
  return taken;
}

}  // namespace

// A closed event channel counts as a termination here too: it stops the other runtime and gives
// UnknownError, while nullopt means that neither receiver had anything to report. The threads are
// left to be joined by wait().
std::optional<TerminationReason> RunningSession::check_termination() const {
  const std::string coordinator_name = stream_runtime_.name();
  const std::string session_name = session_runtime_.socket_name();
  auto taken = take_event(stream_runtime_, session_runtime_, false);
  if (!taken) return std::nullopt;
  if (taken->side == Side::Coordinator) {
    sorvik_utils::log::info(kTerminationTarget, "{} check_termination Session coordinator stream runtime terminated: {}",
                            coordinator_name, received_debug(taken->received));
    // Uses send, where stop() uses try_send. A failure is logged and does not change the reason
    // returned, which comes from the runtime that ended first.
    if (auto sent = session_runtime_.send_sender().send(runtime::SocketSendEvent::stop()); !sent) {
      sorvik_utils::log::error(kTerminationTarget, "{} check_termination Error informing session runtime to stop: {}",
                               session_name, sent.error().message());
    }
    sorvik_utils::log::info(kTerminationTarget, "{} check_termination Session runtime informed of stopping", session_name);
  } else {
    sorvik_utils::log::info(kTerminationTarget, "{} check_termination Session Runtime terminated: {}", session_name,
                            received_debug(taken->received));
    if (auto sent = stream_runtime_.send_queue_sender().send(runtime::SocketSendEvent::stop()); !sent) {
      sorvik_utils::log::error(kTerminationTarget, "{} {}", coordinator_name, sent.error().message());
    }
  }
  return reason_of(taken->received, "check_termination ");
}

// The session object stays usable afterwards: nothing is consumed and no event is taken, so a
// later wait() can still collect the termination and join the threads.
void RunningSession::stop() const {
  sorvik_utils::log::info(kTerminationTarget, "{} Stopping session - sending stop commands to both stream and session runtime.",
                          combined_name());
  // Both flags are set before either Stop is queued, so a failed try_send on one queue leaves both
  // runtimes already flagged.
  stream_runtime_.shutdown();
  session_runtime_.shutdown();
  if (auto sent = stream_runtime_.send_queue_sender().try_send(runtime::SocketSendEvent::stop()); !sent) {
    sorvik_utils::log::error(kTerminationTarget, "{} error informing coordinator stream runtime to stop: {}",
                             stream_runtime_.name(), sent.error().message());
  }
  if (auto sent = session_runtime_.send_sender().try_send(runtime::SocketSendEvent::stop()); !sent) {
    sorvik_utils::log::error(kTerminationTarget, "{} Error informing session runtime to stop: {}", session_runtime_.socket_name(),
                             sent.error().message());
  }
}

// Consumes the session. The order is fixed: take the first event, stop the other runtime, then
// join the coordinator and the session runtime.
TerminationReason RunningSession::wait() && {
  const std::string coordinator_name = stream_runtime_.name();
  const std::string session_name = session_runtime_.socket_name();
  // Taken now because the last log line needs it after both runtimes have been moved from.
  const std::string combined = combined_name();
  sorvik_utils::log::info(kTerminationTarget, "{} Waiting for session termination event", combined);
  // Blocks without a time limit, so one of the two handlers has run and the optional is
  // dereferenced below without a check.
  auto taken = take_event(stream_runtime_, session_runtime_, true);
  if (taken->side == Side::Coordinator) {
    sorvik_utils::log::info(kTerminationTarget, "{} Coordinator stream runtime terminated: {}. Stopping session runtime.",
                            coordinator_name, received_debug(taken->received));
    // Must come before the joins below: the session runtime has not reported an end yet, and
    // waiting for its threads without asking them to stop could block for as long as the
    // connection lives.
    if (auto sent = session_runtime_.send_sender().send(runtime::SocketSendEvent::stop()); !sent) {
      sorvik_utils::log::error(kTerminationTarget, "{} Error informing session runtime to stop: {}", session_name,
                               sent.error().message());
    }
    sorvik_utils::log::info(kTerminationTarget, "{} Session informed of stopping", session_name);
    if (taken->received) sorvik_utils::log::info(kTerminationTarget, "{} Exiting watchdog", session_name);
  } else {
    sorvik_utils::log::info(kTerminationTarget, "{} Session runtime terminated: {}", session_name,
                            received_debug(taken->received));
    if (auto sent = stream_runtime_.send_queue_sender().send(runtime::SocketSendEvent::stop()); !sent) {
      sorvik_utils::log::error(kTerminationTarget, "{} Error informing coordinator stream runtime to stop: {}", coordinator_name,
                               sent.error().message());
    }
  }
  // The reason is that of the first runtime to end. The later end of the other one, caused by the
  // Stop above, is not looked at, so a lost connection is not reported as Stopped.
  const auto reason = reason_of(taken->received, "");
  sorvik_utils::log::info(kTerminationTarget,
                          "{} runtime exited: {}, waiting for `stream_runtime` (TCP coordinator) threads to exit",
                          session_name, termination_reason_name(reason));
  std::move(stream_runtime_).wait_for_exit();
  sorvik_utils::log::info(kTerminationTarget, "{} Waiting for session runtime data threads...", session_name);
  std::move(session_runtime_).wait_for_exit();
  sorvik_utils::log::info(kTerminationTarget, "{} Session terminated - both coordinator stream + session data threads exited.",
                          combined);
  return reason;
}

// Sends Stop to the coordinator alone and leaves the rest to wait(): the coordinator's end is the
// event it wakes on, and it then stops the session runtime and joins both. If the session runtime
// happens to end first, wait() takes the other branch and the result is the same.
TerminationReason RunningSession::stop_and_wait() && {
  const std::string combined = combined_name();
  sorvik_utils::log::info(kTerminationTarget, "{} Stopping old session - sending stop command to stream runtime", combined);
  if (auto sent = stream_runtime_.send_queue_sender().send(runtime::SocketSendEvent::stop()); !sent) {
    sorvik_utils::log::error(kTerminationTarget, "{} error informing coordinator stream runtime to stop: {}",
                             stream_runtime_.name(), sent.error().message());
  }
  sorvik_utils::log::info(kTerminationTarget, "{} Waiting for session runtimes to stop", combined);
  (void)std::move(*this).wait();
  sorvik_utils::log::info(kTerminationTarget, "{} Stopping old session completed", combined);
  // The reason from wait() is dropped, so a connection that was lost while stopping still counts
  // as a requested stop.
  return TerminationReason::Stopped;
}

// Unlike stop(), this sets the shutdown flags without queueing a Stop, and it leaves a session on
// ordinary sockets untouched apart from a warning.
void RunningSession::shutdown_external() const {
  if (!stream_runtime_.is_external()) {
    sorvik_utils::log::warn(kTerminationTarget, "Ignored shutdown external call on a non-external socket");
    return;
  }
  stream_runtime_.shutdown();
  session_runtime_.shutdown();
}

}  // namespace sorvik_net::session
