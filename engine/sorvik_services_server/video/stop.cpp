// The two operations the services coordinator calls on a running video service, on its own
// thread: `stop`, which swaps the state for Idle under the lock and then, with the lock free (the
// main thread may be waiting for it), stops and joins the threads of the state it left; and
// `update_network_quality`, which only exchanges handles under the lock.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "sorvik_services_server/video/encoder_service.h"
#include "sorvik_utils/log.h"

namespace sorvik_services_server::video {
namespace {

constexpr std::string_view kStopTarget = "sorvik_services_server::video";
namespace log = sorvik_utils::log;
using sorvik_utils::thread::JoinHandle;

// A panic that carries no message prints as Panic(""), so the log line keeps its shape.
std::string panic_debug(const sorvik_utils::thread::Panic& panic) {
  return fmt::format("Panic(\"{}\")", panic.message.value_or(""));
}

// A handle that was never started (a state built by hand) has nothing to join.
void join_logged(JoinHandle<void>& thread, std::string_view thread_kind) {
  if (!thread.joinable()) return;
  auto joined = thread.join();
  // A thread that ended in a panic is only logged, so the rest of the shutdown still runs.
  if (!joined) log::error(kStopTarget, "Error on {} thread exit: {}", thread_kind, panic_debug(joined.error()));
}

void signal_main_thread(const sorvik_utils::channel::Sender<ServiceCommand>& command_tx) {
  // The default ServiceCommand serves as the stop signal. A failed send is logged and the callers
  // go on to the join regardless.
  auto sent = command_tx.send(ServiceCommand{});
  if (!sent) {
    log::error(kStopTarget, "Couldn't send a stop signal to the main/network thread!, error: {}", sent.error().message());
  }
}

// A handshaking state: the main thread alone.
void stop_main_thread(HandshakingStateAwaitingInit& awaiting) {
  // The signal has to come before the join, which blocks until the thread ends.
  signal_main_thread(awaiting.main_command_tx);
  log::info(kStopTarget, "Waiting for main/network thread to exit");
  join_logged(awaiting.main_thread, "main/network");
  log::info(kStopTarget, "Video service shutdown complete");
  awaiting.main_command_tx = {};
}

// Stops the threads in a fixed order: the capturer is signalled and joined first, and only then is
// the main thread told to stop. The main thread is therefore not asked to leave while the capturer
// is still winding down.
void join_threads(ThreadJoiner& joiner) {
  auto sent = joiner.capturer_command_tx.send(CapturerCommand{CapturerCommand::Stop{}});
  if (!sent) {
    log::error(kStopTarget, "Couldn't send a stop signal to the capturer thread!, error: {}", sent.error().message());
  }
  log::info(kStopTarget, "Waiting for capturer thread to exit");
  join_logged(joiner.capturer_thread, "capturer");
  log::info(kStopTarget, "Informing service thread to stop");
  signal_main_thread(joiner.main_command_tx);
  log::info(kStopTarget, "Waiting for main/network thread to exit");
  join_logged(joiner.main_thread, "main/network");
  log::info(kStopTarget, "Main/network thread to exit");
  // Both senders are released only after both joins, so neither command channel loses this sender
  // while its thread may still be reading.
  joiner.capturer_command_tx = {};
  joiner.main_command_tx = {};
}

// Joins the threads first and reports Stopped second, so the coordinator never hears of a stop
// whose joins are still pending. The remaining handles are let go last.
void stop_started(StartedState& started) {
  log::info(kStopTarget, "EncoderService stopping, waiting for capture and reader thread joiner to stop.");
  join_threads(started.joiner);
  log::info(kStopTarget, "EncoderService threads exited, shutdown complete, informing services coordinator.");
  // The coordinator runs stop() on its own thread, so waiting here for room in its queue could
  // block the very thread that would empty it. A refused event is logged and the shutdown goes on.
  auto sent = started.coordinator.try_send(video_event(EncoderEvent{EncoderEvent::Stopped{}}));
  if (!sent) log::error(kStopTarget, "Error informing Stopped event: {}", sent.error().message());
  log::info(kStopTarget, "EncoderService informed services coordinator.");
  started.capturer_command_tx = {};
  started.meter.reset();  // tells the meter thread to stop; it ends by itself
  started.lost_tx = {};
  started.coordinator = {};
  started.termination.reset();
}

}  // namespace

// Callable only on an rvalue, because it uses the service up. A poisoned lock returns the error
// before the state is taken, so in that case no thread has been signalled.
std::expected<void, ServiceError> EncoderService::stop() && {
  // Lives outside the locked block so that the state taken under the lock can be shut down after
  // the guard is gone.
  std::optional<ServiceState> old;
  {
    auto guard = state_->lock();
    if (!guard) return std::unexpected(ServiceError{unwrap_failure(guard.error())});
    old.emplace((*guard)->take());
  }
  if (auto* awaiting = std::get_if<HandshakingStateAwaitingInit>(&old->value)) {
    log::info(kStopTarget, "EncoderService stopping (ServiceState::HandshakingInit)");
    stop_main_thread(*awaiting);
  } else if (auto* handshaking = std::get_if<HandshakingStateAwaitingStart>(&old->value)) {
    log::info(kStopTarget, "EncoderService stopping (ServiceState::HandshakingStart)");
    stop_main_thread(handshaking->awaiting_init);
  } else if (auto* started = std::get_if<StartedState>(&old->value)) {
    stop_started(*started);
  } else {
    // Only the Started branch sends a Stopped event; from idle or a handshaking state the
    // coordinator learns of the end by this call returning.
    log::info(kStopTarget, "EncoderService stopping - already idle");
  }
  // Destroys what is left of the old state before the completion line is logged.
  old.reset();
  log::info(kStopTarget, "EncoderService stop() complete.");
  // Gives up this service's reference only; another holder of the shared state still finds it, now
  // idle.
  state_.reset();
  return {};
}

void EncoderService::update_network_quality(NetworkQualityLock network_quality) {
  auto guard = state_->lock();
  // Unlike stop(), this has no result to return, so a poisoned lock is logged and the new handle
  // is dropped.
  if (!guard) {
    log::error(kStopTarget, "Failed to obtain EncoderService state.: {}", guard.error().debug());
    return;
  }
  auto& value = (*guard)->value;
  if (auto* init = std::get_if<HandshakingStateAwaitingInit>(&value)) {
    init->network_quality = std::move(network_quality);
  } else if (auto* start = std::get_if<HandshakingStateAwaitingStart>(&value)) {
    // The awaiting-start state nests the awaiting-init one, so the handle is stored one level
    // deeper.
    start->awaiting_init.network_quality = std::move(network_quality);
  } else if (auto* started = std::get_if<StartedState>(&value)) {
    log::warn(kStopTarget, "encoder service ServiceState::Started update_session_info fired");
    // The running meter takes the new handle; without a meter the update ends here.
    if (started->meter) started->meter->update_network_quality(std::move(network_quality));
  } else {
    log::warn(kStopTarget, "Video service failed to update session because it is an unexpected state: {}",
              (*guard)->debug());
  }
}

}  // namespace sorvik_services_server::video
