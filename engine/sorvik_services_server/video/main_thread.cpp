// The body of "EncoderService: Main Thread": one wait over six sources per pass (the two settings'
// observers, the stream and datagram receivers, the tick and the command receiver), one item
// handled per pass, and before each wait a housekeeping look at the state that is skipped while
// another thread holds the state lock.
#include <fmt/format.h>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "sorvik_services_server/video/encoder_service.h"
#include "sorvik_utils/log.h"

namespace sorvik_services_server::video {
namespace {

constexpr std::string_view kMainThreadTarget = "sorvik_services_server::video";
namespace log = sorvik_utils::log;
namespace ch = sorvik_utils::channel;
using sorvik_net::router::DatagramEvent;
using sorvik_services_shared::SocketSendEvent;
using sorvik_runtime_core::observe::SharedEvent;

// The stored index widened with its sign to a machine word, as it is compared and logged.
std::size_t widened(std::int32_t index) { return static_cast<std::size_t>(static_cast<std::int64_t>(index)); }

// Only the thread inside run() touches the counters and observers, so they need no lock; the state
// and the controller are shared with others and are locked for each use.
class MainLoop {
 public:
  explicit MainLoop(MainThreadItems items) : items_(std::move(items)) {}

  void run() {
    const std::string_view name = sorvik_utils::thread::current_name();
    log::info(kMainThreadTarget, "{} thread started", name.empty() ? std::string_view("unnamed") : name);
    tick_ = items_.make_tick();
    // The observer is registered before the index is read. A change between the two then costs at
    // most one event that on_screen drops as no change, whereas the opposite order could miss it.
    screen_.emplace(items_.settings->observe_selected_screen_index());
    last_index_ = widened(items_.settings->selected_screen_index());
    retina_.emplace(items_.settings->observe_use_retina_resolution());
    while (!done_) {
      if (!housekeeping()) return;
      wait_once();
    }
  }

 private:
  // False when the thread ends.
  bool housekeeping() {
    // Trying instead of locking lets this thread go on serving its channels while another holds
    // the state. A skipped look is made up on a later pass, and the tick brings one about every 5
    // seconds even when nothing else arrives. A poisoned lock ends the thread.
    auto guard = items_.state->try_lock();
    if (!guard) {
      if (guard.error() == sorvik_utils::sync::TryLockError::WouldBlock) return true;
      log::warn(kMainThreadTarget, "Failed to get video service state lock for termination check. {} - Exiting thread: ",
                sorvik_utils::sync::to_string(guard.error()));
      return false;
    }
    ServiceState& state = **guard;
    if (state.terminated()) {
      log::info(kMainThreadTarget, "EncoderService detected service terminated. Exiting thread.");
      return false;
    }
    // The age is examined only when a pass begins, so in a quiet session the resend can come well
    // after the 100 ms, at the next tick. The time stamp is not renewed here, so later passes send
    // again until the state changes.
    if (const auto* awaiting = std::get_if<HandshakingStateAwaitingStart>(&state.value); awaiting && awaiting->timed_out()) {
      log::warn(kMainThreadTarget,
                "Timed out after sending video handshake init and waiting for start capture message from client.  "
                "Resending.");
      EncoderService::handshake_client(items_.network, awaiting->initial_state.target_size);
    }
    return true;
  }

  void wait_once() {
    // The set is rebuilt on each pass so that an observer that was reset drops out. The handlers
    // run inside wait(), after housekeeping has released the state lock, so they can take it
    // themselves.
    ch::Select select;
    if (screen_) select.recv(screen_->receiver(), [this](std::expected<SharedEvent, ch::RecvError> e) { on_screen(e); });
    if (retina_) select.recv(retina_->receiver(), [this](std::expected<SharedEvent, ch::RecvError> e) { on_retina(e); });
    select.recv(items_.stream_rx, [this](std::expected<SocketSendEvent, ch::RecvError> e) { on_stream(std::move(e)); });
    select.recv(items_.dgram_rx, [this](std::expected<DatagramEvent, ch::RecvError> e) { on_dgram(std::move(e)); });
    select.recv(tick_, [this](std::expected<Instant, ch::RecvError> e) { on_tick(e); });
    select.recv(items_.command_rx, [this](std::expected<ServiceCommand, ch::RecvError> e) { on_command(e); });
    select.wait();
  }

  void on_screen(const std::expected<SharedEvent, ch::RecvError>& event) {
    if (!event) {
      // A queue closed for good would be ready at every wait; it is left out from now on.
      log::error(kMainThreadTarget, "Error attempting to receive on state sync selected screen index observer: {}",
                 ch::to_string(event.error()));
      screen_.reset();
      return;
    }
    // The event only signals a change; the value is read afresh. With changes 0 to 1 to 2 queued
    // as two events, the first may already read 2 and apply it, and the second then equals
    // last_index_ and is dropped.
    const std::size_t index = widened(items_.settings->selected_screen_index());
    if (index == last_index_) {
      log::info(kMainThreadTarget, "Received observed event for selected screen index but skipping because there is no change `{}` -> `{}`",
                last_index_, index);
      return;
    }
    // The state lock stays held through the controller call, so the service cannot leave Started
    // in between. Building the pipeline takes the two locks in the same order, state before
    // controller; opposite orders on two threads could deadlock.
    auto guard = items_.state->lock();
    if (!guard) throw std::runtime_error("Failed to get MutexGuard for video service state: " + guard.error().debug());
    if (!std::holds_alternative<StartedState>((*guard)->value)) {
      log::info(kMainThreadTarget,
                "Received observed event for selected screen index but skipping informing orivane because we are not "
                "yet in a started state: {}",
                (*guard)->debug());
      return;
    }
    log::info(kMainThreadTarget, "Received observed event for selected screen id `{}` -> `{}`.  Attempting to update orivane.",
              last_index_, index);
    std::optional<ControllerError> failed;
    auto locked = items_.controller->with([&](RegionController& c) {
      auto updated = c.update_monitor_id(static_cast<std::uint32_t>(index));
      if (!updated) failed = std::move(updated.error());
    });
    if (!locked) throw std::runtime_error("Failed to get MutexGuard for orivane: " + locked.error().debug());
    if (failed) {
      log::error(kMainThreadTarget, "Failed to update orivane monitor index after selected screen index changed: {}", failed->message);
    } else {
      // Moved forward only on success: after a refused or skipped update the next event still
      // compares with the old index and can try the same screen again.
      last_index_ = index;
    }
  }

  void on_retina(const std::expected<SharedEvent, ch::RecvError>& event) {
    if (!event) {
      log::error(kMainThreadTarget, "failed to recv StateSync retina event: {}", ch::to_string(event.error()));
      retina_.reset();
      return;
    }
    // Applied whatever state the service is in, without the state lock and without comparing with
    // the previous value, so a repeated event sets the same mode again.
    const bool on = items_.settings->use_retina_resolution();
    auto locked = items_.controller->with([&](RegionController& c) { c.set_retina_mode(on); });
    if (!locked) throw std::runtime_error(unwrap_failure(locked.error()));
  }

  void on_stream(std::expected<SocketSendEvent, ch::RecvError> event) {
    if (!event) {
      log::error(kMainThreadTarget, "Error receiving on stream, exiting video service thread: {}", ch::to_string(event.error()));
      done_ = true;
      return;
    }
    if (auto* message = std::get_if<SocketSendEvent::Message>(&event->value)) {
      EncoderService::handle_msg(items_.state, items_.controller, items_.network, std::move(message->message));
    } else if (std::holds_alternative<SocketSendEvent::Pulse>(event->value)) {
      log::error(kMainThreadTarget, "Video service recv unexpected pulse message: {}", event->debug());
    } else if (std::holds_alternative<SocketSendEvent::Stop>(event->value)) {
      log::warn(kMainThreadTarget, "Stop received, ignored");
    } else {
      // The exception leaves run() and so ends the loop, unlike a pulse or a stop, which is logged
      // and passed over.
      throw std::runtime_error("not implemented: Video service does not yet support v2 `ServiceMessage` rx - " +
                               event->debug());
    }
  }

  void on_dgram(std::expected<DatagramEvent, ch::RecvError> event) {
    if (!event) {
      log::error(kMainThreadTarget, "Error receiving dgram router message, exiting video service thread: {}",
                 ch::to_string(event.error()));
      done_ = true;
      return;
    }
    if (auto* message = std::get_if<DatagramEvent::Message>(&event->value)) {
      log::warn(kMainThreadTarget, "Unexpected dgram message: {}", message->message.display());
      return;
    }
    auto& batch = std::get<DatagramEvent::Lost>(event->value).run;
    // Counted in every state for on_tick's total, but passed on only in Started; batches of 3 and
    // 4 within one period give a line with 7.
    lost_count_ += batch.size();
    auto guard = items_.state->lock();
    if (!guard) fail_state_lock(guard.error());
    if (auto* started = std::get_if<StartedState>(&(*guard)->value)) {
      // The size goes to the meter first because the send below moves the batch away. The channel
      // is made unbounded, so sending under the state lock does not wait for a slow capture
      // thread.
      if (started->meter) started->meter->report_lost(batch.size());
      auto sent = started->lost_tx.send(std::move(batch));
      if (!sent) log::error(kMainThreadTarget, "Error forwarding lost messages: {}", sent.error().message());
    }
  }

  void on_tick(const std::expected<Instant, ch::RecvError>&) {
    if (lost_count_ == 0) return;
    log::info(kMainThreadTarget, "Video informed of {} lost messages in the last {}", lost_count_, "5s");
    lost_count_ = 0;
  }

  void on_command(const std::expected<ServiceCommand, ch::RecvError>& command) {
    // Set before the result is looked at, since a stop command and a closed command channel both
    // end the thread.
    done_ = true;
    if (!command) {
      log::error(kMainThreadTarget, "Error receiving command, exiting video service thread. error: {}", "RecvError");
      return;
    }
    log::info(kMainThreadTarget, "Video encoder thread stop received, Exiting thread");
  }

  MainThreadItems items_;
  ch::Receiver<Instant> tick_;
  std::optional<Observer> screen_;
  std::optional<Observer> retina_;
  std::size_t last_index_ = 0;
  std::size_t lost_count_ = 0;
  bool done_ = false;
};

}  // namespace

// Runs on the calling thread until the loop ends. The items, receivers included, are released
// then, and an exception from a handler passes through to the caller.
void EncoderService::start_service_thread(MainThreadItems items) { MainLoop(std::move(items)).run(); }

}  // namespace sorvik_services_server::video
