/*
 * Holds what a capture thread carries from frame to frame and builds its frame source, at the
 * start and again after capture breaks. A first start makes at most one extra attempt, on the main
 * monitor, while a restart retries until its time is up and then raises the termination flag.
 * Clock, region, metrics and PNG writer are reached through the environment, which the state keeps
 * by pointer and which must therefore outlive it. Profiles collect in the trace, feed the periodic
 * statistics, and start afresh after a successful restart.
 */
#include "sorvik_services_server/video/capturer/thread_state.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "sorvik_services_server/video/encoder_service.h"
#include "sorvik_utils/log.h"

namespace sorvik_services_server::video::capturer {
namespace {

namespace log = sorvik_utils::log;
using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

double seconds_since(Instant start, Instant now) { return std::chrono::duration<double>(now - start).count(); }

bool is_gpu_error(const ScreenCaptureError& e) {
  return std::holds_alternative<sorvik_screencap::screen_capture_error::GpuNotSupported>(e.kind);
}

}  // namespace

bool QualityPulse::should_send_pulse(Instant now) const {
  // Both sides are cut to whole milliseconds and the comparison is strict: with a period of 100
  // ms, 100.9 ms since the last frame gives no pulse and 101 ms does.
  return enabled_ && duration_cast<milliseconds>(period_).count() < duration_cast<milliseconds>(now - last_frame_).count();
}

void PerformanceTrace::add_profile(const Profile& profile) {
  shortest = std::min<Duration>(shortest, profile.total_time);
  longest = std::max<Duration>(longest, profile.total_time);
  // The ring fills first, then the oldest entry is overwritten: once kProfileRing profiles are in,
  // the next one lands in slot 0. This needs profiles_added to match the vector's size while it
  // fills. shortest and longest are not limited to the ring and cover the whole life of the trace.
  if (profiles.size() < kProfileRing) {
    profiles.push_back(profile);
  } else {
    profiles[profiles_added % kProfileRing] = profile;
  }
  ++profiles_added;
}

Duration PerformanceTrace::average_first_duration() const {
  return sorvik_image_processing::gpu::avg(profiles).second.total_time;
}

std::expected<std::unique_ptr<FrameSource>, ScreenCaptureError> create_screen_capturer(const CaptureEnvironment& env) {
  auto made = env.make_capturer();
  if (made) return made;
  // Another monitor is tried only for a GPU error; other errors go straight back to the caller.
  if (!is_gpu_error(made.error())) {
    log::error(kTarget, "Error starting capture: {}", made.error().to_string());
    return made;
  }
  const auto [display, is_main] = env.region->describe_monitor();
  log::error(kTarget, "Current display ({}) gpu does not support capture", display);
  if (is_main) {
    log::error(kTarget, "primary display does not support capture, giving up...");
    return made;
  }
  log::warn(kTarget, "trying to switch to the primary display...");
  // The region stays on the main monitor even if the second attempt fails. If the switch itself
  // fails, the caller gets the first GPU error, not the switch error.
  auto switched = env.region->update_monitor_id(env.region->main_monitor_id());
  if (!switched) {
    log::error(kTarget, "could not switch to primary display: {}, giving up...", switched.error());
    return made;
  }
  log::info(kTarget, "switched to primary display, trying to create capturer for it");
  return env.make_capturer();
}

CapturerThreadState::CapturerThreadState(const CaptureEnvironment& environment, PixelSize initial_target)
    : env(&environment),
      trace(create_profiler(*environment.region)),
      pulse(environment.clock->now()),
      window_start(environment.clock->now()),
      target(initial_target) {}

PerformanceTrace CapturerThreadState::create_profiler(const CaptureRegion& region) {
  const auto [resolution, capture] = region.trace_geometry();
  PerformanceTrace trace;
  trace.monitor_resolution = resolution;
  trace.capture_size = capture;
  // Room for the full ring up front, so add_profile does not reallocate while capturing.
  trace.profiles.reserve(kProfileRing);
  return trace;
}

void CapturerThreadState::log_capture(const sorvik_image::FrameSubmission& frame) {
  // The request is cleared as it is taken, so one request yields one image and later frames return
  // early.
  auto path = std::exchange(pending_png, std::nullopt);
  if (!path) return;
  // The frame carries only its dirty rectangle: it is placed on a frame-sized canvas so the image
  // has the frame's size.
  const std::uint64_t width = frame.target_width(), height = frame.target_height();
  const std::uint64_t row_bytes = width * 4;
  std::vector<std::uint8_t> canvas(row_bytes * height, 0);
  const auto rect = frame.dirty_rect();
  const auto pixels = frame.data();
  // Tile positions become pixels at 64 per tile. Tile (1, 2) starts at x 64, y 128; in a 1920
  // pixel wide frame its first byte is 128 * 7680 + 64 * 4 = 983296.
  const std::uint64_t x0 = rect.tile_x * 64, y0 = rect.tile_y * 64;
  // The sizes are unsigned, so without this check a rectangle starting beyond the frame would make
  // width - x0 wrap to a huge number. The minimum then clips at the edge: from x 960 in a 1000
  // pixel wide frame, 40 of 64 columns are copied.
  if (x0 < width && y0 < height) {
    const std::uint64_t w = std::min<std::uint64_t>(pixels.width(), width - x0);
    const std::uint64_t h = std::min<std::uint64_t>(pixels.height(), height - y0);
    for (std::uint64_t y = 0; y < h; ++y) {
      std::memcpy(canvas.data() + (y0 + y) * row_bytes + x0 * 4, pixels.row(y).data(), w * 4);
    }
  }
  // The canvas dies on return, so save_png has to write or copy the pixels before it comes back.
  env->save_png(*path, width, height, row_bytes, canvas);
}

void CapturerThreadState::save_fps() {
  env->metrics->add_counter("video.sent_frames", 1);
  env->metrics->add_counter("video.capture_frames", 1);
  ++sent_count;
  const Instant now = env->clock->now();
  // The age is cut to whole seconds, and the check runs only when a frame is sent, so a window can
  // last longer than kStatisticsWindow. Rates therefore divide by the real span: 330 frames in 5.5
  // s give 60.
  if (duration_cast<std::chrono::seconds>(now - window_start) < kStatisticsWindow) return;
  const double span = seconds_since(window_start, now);
  env->metrics->set_gauge("video.capture_fps", static_cast<double>(capture_count) / span);
  env->metrics->set_gauge("video.sent_frame_fps", static_cast<double>(sent_count) / span);
  // Microseconds divided by 1000 keep the fraction of a millisecond: 2500 becomes 2.5.
  env->metrics->set_gauge("video.average_image_processing_time",
                          static_cast<double>(duration_cast<microseconds>(trace.average_first_duration()).count()) /
                              1000.0);
  window_start = now;
  capture_count = 0;
  sent_count = 0;
}

// Returns true with a new source in `slot`, or false with the termination flag set and `slot`
// untouched. The deadline is checked only after a failure, so at least one attempt is made.
bool CapturerThreadState::restart(std::unique_ptr<FrameSource>& slot, const TerminationFlag& termination) {
  const Instant start = env->clock->now();
  // Read once, before the loop: a failed round may leave the region on the main monitor, and the
  // next round should still look for the original one first.
  const std::uint32_t starting = env->region->monitor_id();
  auto timed_out = [&] { return env->clock->now() - start > kRestartRetryDuration; };
  for (;;) {
    std::uint32_t id = starting;
    std::optional<KeptMonitor> kept;
    auto found = env->region->find_monitor(starting);
    if (found && *found) {
      kept = **found;
    } else if (found || found.error().not_found) {
      id = env->region->main_monitor_id();
    }
    if (id == starting) {
      log::info(kTarget, "KEEPING MONITOR ID {}", starting);
    } else {
      log::warn(kTarget, "NEW MONITOR ID: {}", id);
    }
    if (kept) {
      env->region->update_monitor(*kept);
    } else if (auto updated = env->region->update_monitor_id(id); !updated) {
      if (timed_out()) {
        log::error(kTarget,
                   "Error updating orivane to monitor {} - retry duration of {} has timed out. Capture thread will "
                   "exit: {}",
                   id, kRestartRetryDuration, updated.error());
        termination->store(true);
        return false;
      }
      log::error(kTarget, "Error updating orivane to monitor {}: {} - will retry in {}", id, updated.error(),
                 kRestartRetryInterval);
      env->clock->sleep(kRestartRetryInterval);
      continue;
    }
    auto made = env->make_capturer();
    if (!made) {
      if (timed_out()) {
        log::error(kTarget,
                   "Error while attempting to restart capture - retry duration of {} has timed out. . Capture thread "
                   "will exit: {}",
                   kRestartRetryDuration, made.error().to_string());
        termination->store(true);
        return false;
      }
      log::error(kTarget, "Error while attempting to restart capture: {} - will retry in {}", made.error().to_string(),
                 kRestartRetryInterval);
      env->clock->sleep(kRestartRetryInterval);
      continue;
    }
    log::info(kTarget, "Capture successfully re-started {}",
              id == starting ? "with the same monitor ID" : "after resetting to main monitor");
    // A previous source still in `slot` is released here, after its replacement exists.
    slot = std::move(*made);
    // The monitor may have changed, so sizes are read again and old profiles dropped.
    trace = create_profiler(*env->region);
    return true;
  }
}

void CapturerThreadState::update_target_size(EncoderPort& encoder, std::uint64_t width, std::uint64_t height,
                                             const EventSender& network) {
  target = PixelSize{width, height};
  log::trace(kTarget, "Updating encoder due to a target_size change");
  // The encoder takes the new size before the client is told of it.
  encoder.update_frame_size(capture_frame_format(width, height));
  log::trace(kTarget, "Informing client of target_size change with a video handshake");
  TargetSize size;
  size.size.width = static_cast<float>(width);
  size.size.height = static_cast<float>(height);
  size.scale = 1.0f;
  EncoderService::handshake_client(network, size);
}

}  // namespace sorvik_services_server::video::capturer
