/*
 * Runs the thread that takes captured frames from a source and hands them to the encoder.
 * start_capturer checks the frame limit and moves everything the thread needs into its body;
 * run_capture_thread waits out a pause and retries until a source exists; CaptureLoop then works
 * until a Stop arrives or a restart fails. Each turn of the loop updates statistics and takes at
 * most one command, then, unless paused, passes on lost tiles and waits a bounded time for one
 * frame event. Clock, metrics and pause state come through the environment.
 */
#include "sorvik_services_server/video/capturer/capturer.h"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "sorvik_services_server/video/capturer/thread_state.h"
#include "sorvik_utils/log.h"

namespace sorvik_services_server::video::capturer {
namespace {

namespace log = sorvik_utils::log;
using sorvik_screencap::screen_capture_error::FrameNotAvailable;

enum class CommandOutcome { None, Stop };

// At most one command, without waiting.
CommandOutcome take_command(const Capturer& capturer, std::optional<std::string>& pending_png) {
  auto command = capturer.commands.try_recv();
  if (!command) return CommandOutcome::None;
  if (std::holds_alternative<CapturerCommand::Stop>(command->value)) {
    log::info(kTarget, "Stopping capturer thread");
    return CommandOutcome::Stop;
  }
  // Whatever is not Stop must be a print request, as std::get throws on another alternative.
  auto& print = std::get<CapturerCommand::PrintNextCapture>(command->value);
  log::info(kTarget, "Printing next capture to {}", print.path);
  // A second request replaces a path that has not been used yet.
  pending_png = std::move(print.path);
  return CommandOutcome::None;
}

// Keeps references to the capturer and the inputs, which must outlive it; run_capture_thread holds
// both as parameters for that reason.
class CaptureLoop {
 public:
  CaptureLoop(Capturer& capturer, CaptureThreadInputs& inputs, std::unique_ptr<FrameSource> source,
              std::optional<std::string> pending_png)
      : capturer_(capturer),
        encoder_(*inputs.encoder),
        env_(inputs.environment),
        source_(std::move(source)),
        state_(env_, inputs.initial_target),
        window_start_(env_.clock->now()),
        next_tick_(window_start_ + kStatisticsWindow) {
    state_.pending_png = std::move(pending_png);
  }

  void run() {
    for (;;) {
      // Statistics and commands come before the pause check, so a paused capturer still reports
      // and still obeys Stop. Lost-tile batches stay in their channel until the pause ends.
      statistics_tick();
      if (take_command(capturer_, state_.pending_png) == CommandOutcome::Stop) return;
      if (state_.is_paused()) {
        log::trace(kTarget, "Capturer paused...");
        env_.clock->sleep(kPausedWait);
        continue;
      }
      drain_losses();
      // The wait is bounded so that a still screen cannot keep a command waiting for ever.
      auto event = source_->recv_for(kFrameWait);
      // A wait that runs out is a still screen as much as "frame not available" is: capturers that
      // deliver only changed frames (X11) never send that error, and without the pulse a still
      // screen would neither be refined nor get its lost tiles sent again.
      if (std::holds_alternative<FrameWaitTimedOut>(event)) {
        pulse_if_due();
        continue;
      }
      if (std::holds_alternative<FramesClosed>(event)) {
        log::error(kTarget,
                   "failed to receive captured frame, the channel became disconnected; trying a restart...");
        if (!restart()) return;
        continue;
      }
      if (auto* error = std::get_if<ScreenCaptureError>(&event)) {
        if (std::holds_alternative<FrameNotAvailable>(error->kind)) {
          pulse_if_due();
          continue;
        }
        log::error(kTarget, "Unexpected capture error: {}, attempting to reset to main monitor and restart capture.",
                   error->to_string());
        if (!restart()) return;
        continue;
      }
      handle_frame(std::move(std::get<CapturedFrame>(event)));
    }
  }

 private:
  void pulse_if_due() {
    if (state_.pulse.should_send_pulse(env_.clock->now())) encoder_.analysis_pulse();
  }

  // The ticker keeps no backlog: after a long wait it fires once.
  void statistics_tick() {
    const Instant now = env_.clock->now();
    if (now < next_tick_) return;
    while (next_tick_ <= now) next_tick_ += kStatisticsWindow;
    const double seconds = std::chrono::duration<double>(now - window_start_).count();
    env_.metrics->set_gauge("video.dropped_fps", static_cast<double>(dropped_) / seconds);
  }

  void drain_losses() {
    // Empties the channel, with one call to the encoder for each batch.
    while (auto batch = capturer_.lost.try_recv()) {
      std::vector<std::uint32_t> ids;
      ids.reserve(batch->size());
      for (const auto& lost : *batch) ids.push_back(lost.msg_id);
      env_.metrics->add_counter("video.lost_tiles", ids.size());
      encoder_.notify_lost_tiles(ids);
    }
  }

  void handle_frame(CapturedFrame frame) {
    state_.log_capture(*frame.submission);
    ++state_.capture_count;
    // The size is read here because the submission is moved away below. A changed size reaches the
    // encoder before the first frame that has it.
    const std::uint64_t width = frame.submission->target_width(), height = frame.submission->target_height();
    if (PixelSize{width, height} != state_.target) {
      state_.update_target_size(encoder_, width, height, capturer_.network);
    }
    auto profile = std::exchange(frame.profile, std::nullopt);
    auto submitted = encoder_.submit(std::move(frame.submission));
    if (!submitted) {
      // A dropped frame is an ordinary outcome and is counted; other failures are logged. Neither
      // ends the loop, and the bookkeeping below runs in both cases.
      if (std::holds_alternative<sorvik_codec::encoder::encoder_error::DroppedFrame>(submitted.error())) {
        env_.metrics->add_counter("video.dropped_frames", 1);
        ++dropped_;
      } else {
        log::error(kTarget, "Encoder failed to submit frame or diff: Err({})",
                   sorvik_codec::encoder::debug(submitted.error()));
      }
    }
    if (profile) state_.trace.add_profile(*profile);
    state_.save_fps();
    state_.pulse.enable();
    state_.pulse.tick(env_.clock->now());
  }

  bool restart() { return state_.restart(source_, capturer_.termination); }

  Capturer& capturer_;
  EncoderPort& encoder_;
  // Members are initialised in declaration order: state_ and window_start_ use env_, and
  // next_tick_ uses window_start_, so these must stay in this sequence.
  const CaptureEnvironment& env_;
  std::unique_ptr<FrameSource> source_;
  CapturerThreadState state_;
  Instant window_start_;
  Instant next_tick_;
  std::int32_t dropped_ = 0;
};

}  // namespace

// Gives the time between frames, about 16.7 ms for 60. Zero, negative, infinite and NaN limits
// give nullopt, which both callers turn into an exception.
std::optional<Duration> frame_limit_duration(float fps_limit) {
  if (!std::isfinite(fps_limit) || fps_limit <= 0.0f) return std::nullopt;
  return std::chrono::duration_cast<Duration>(std::chrono::duration<float>(1.0f / fps_limit));
}

void run_capture_thread(Capturer capturer, CaptureThreadInputs inputs, float fps_limit) {
  const auto limit = frame_limit_duration(fps_limit);
  if (!limit) throw std::invalid_argument(fmt::format("frame-rate limit must be positive and finite: {}", fps_limit));
  const CaptureEnvironment& env = inputs.environment;
  // A print request that arrives during the pause is kept here and handed to the loop later.
  std::optional<std::string> pending_png;
  std::unique_ptr<FrameSource> source;
  for (int attempt = 1;;) {
    // Checked again before each attempt; time spent paused uses up no attempts.
    while (env.region->paused()) {
      log::info(kTarget, "Capturer paused during creation... waiting...");
      // A controller paused for ever must not keep a Stop waiting.
      if (take_command(capturer, pending_png) == CommandOutcome::Stop) {
        log::info(kTarget, "Capturer/encoder thread exiting.");
        return;
      }
      env.clock->sleep(kPausedWait);
    }
    auto made = create_screen_capturer(env);
    if (made) {
      source = std::move(*made);
      break;
    }
    log::error(kTarget, "try {} failed to create screen capturer: {}", attempt, made.error().to_string());
    ++attempt;
    env.clock->sleep(kCreationRetryWait);
    // The count has already moved on, so the thread gives up after kCreationAttempts failures, not
    // one sooner.
    if (attempt > kCreationAttempts) {
      log::error(kTarget, "Max retries reached, exiting thread");
      return;
    }
  }
  log::info(kTarget, "Capture started");
  {
    // The block destroys the loop, and with it the frame source, before the exit is logged.
    CaptureLoop loop(capturer, inputs, std::move(source), std::move(pending_png));
    log::info(kTarget, "Frame limit duration: {}ms",
              std::chrono::duration_cast<std::chrono::milliseconds>(*limit).count());
    loop.run();
  }
  log::info(kTarget, "Capturer/encoder thread exiting.");
}

sorvik_utils::thread::JoinHandle<void> start_capturer(Capturer capturer, CaptureThreadInputs inputs, float fps_limit,
                                                      const SpawnNamed& spawn) {
  // Checked on the caller's thread, so that a bad limit is thrown to the caller before a thread is
  // started.
  if (!frame_limit_duration(fps_limit)) {
    throw std::invalid_argument(fmt::format("frame-rate limit must be positive and finite: {}", fps_limit));
  }
  // Behind a shared pointer, copying the body copies no capturer or inputs. The body moves them
  // out when it runs, so it may run just once.
  auto shared = std::make_shared<std::pair<Capturer, CaptureThreadInputs>>(std::move(capturer), std::move(inputs));
  auto body = [shared, fps_limit] {
    run_capture_thread(std::move(shared->first), std::move(shared->second), fps_limit);
  };
  return sorvik_utils::thread::spawn_with(spawn, kThreadName, std::move(body));
}

}  // namespace sorvik_services_server::video::capturer
