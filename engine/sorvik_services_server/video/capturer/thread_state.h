// The capture thread's working state and its helpers: the quality pulse, the ring of processing
// profiles, the statistics window, capturer creation with the primary-display fallback, restart
// with its bounded retries, and the target-size change told to the encoder and the client.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sorvik_services_server/video/capturer/capturer.h"

namespace sorvik_services_server::video::capturer {

class QualityPulse {
 public:
  explicit QualityPulse(Instant now) : last_frame_(now) {}
  void tick(Instant now) { last_frame_ = now; }
  void enable() { enabled_ = true; }
  bool enabled() const { return enabled_; }
  // Enabled, and more whole milliseconds since the last frame than the period has.
  bool should_send_pulse(Instant now) const;

 private:
  Instant last_frame_;
  Duration period_ = kPulsePeriod;
  bool enabled_ = false;
};

struct PerformanceTrace {
  std::optional<PixelSize> monitor_resolution;
  std::optional<PixelSize> capture_size;
  std::vector<Profile> profiles;
  std::optional<std::string> text;
  Duration shortest = Duration::max();
  Duration longest = Duration::zero();
  std::uint64_t profiles_added = 0;

  // Keeps the last 1,024 profiles, overwriting the oldest.
  void add_profile(const Profile& profile);
  // The mean first duration of the kept profiles; zero for none.
  Duration average_first_duration() const;
};

std::expected<std::unique_ptr<FrameSource>, ScreenCaptureError> create_screen_capturer(const CaptureEnvironment& env);

struct CapturerThreadState {
  CapturerThreadState(const CaptureEnvironment& env, PixelSize initial_target);

  static PerformanceTrace create_profiler(const CaptureRegion& region);

  bool is_paused() const { return env->region->paused(); }
  // Writes the frame to the pending path, if one is pending; a path serves one frame.
  void log_capture(const sorvik_image::FrameSubmission& frame);
  // Once per received frame.
  void save_fps();
  // True when the slot holds a new capturer; false after raising the flag.
  bool restart(std::unique_ptr<FrameSource>& slot, const TerminationFlag& termination);
  void update_target_size(EncoderPort& encoder, std::uint64_t width, std::uint64_t height, const EventSender& network);

  const CaptureEnvironment* env;
  PerformanceTrace trace;
  std::optional<std::string> pending_png;
  QualityPulse pulse;
  Instant window_start;
  PixelSize target;
  std::uint64_t capture_count = 0;
  std::uint64_t sent_count = 0;
};

}  // namespace sorvik_services_server::video::capturer
