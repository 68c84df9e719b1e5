// The running profile of one frame on the image-processing path: the GPU pipeline's four timers,
// an image-processing timer and a caller-given duration left out of it. Plain values of one
// thread; out-of-order use throws std::logic_error.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "sorvik_image_processing/timer.h"

namespace sorvik_image_processing::d3d11::profiling {

using Duration = Timer::Duration;

struct Profile {
  Duration total_time{};
  Duration diff_time{};
  Duration copy_to_host_time{};
  Duration copy_tiles_diff_time{};
  Duration left_out_time{};
  Duration image_processing_time{};
  bool operator==(const Profile&) const = default;
};

// The number of profiles and their mean, each duration in whole nanoseconds; none gives
// (0, zeros). A sum beyond the duration range throws std::logic_error.
std::pair<std::size_t, Profile> avg(std::span<const Profile> profiles);

struct RunningProfile {
  Timer total_time = Timer::now();
  Timer diff_time;
  Timer copy_to_host_time;
  Timer copy_tiles_diff_time;
  Timer image_processing_timer;
  std::optional<Duration> left_out_time;
  std::optional<Duration> image_processing_time;

  void image_processing_tick() { image_processing_timer.tick(); }
  // Ends the image-processing timer; its time is the measured interval less `left_out`, or
  // zero when `left_out` is longer.
  void image_processing_tock(Duration left_out);
  // None unless all four timers are finished in order and image_processing_tock was called.
  std::optional<Profile> get_profile() const;
};

}  // namespace sorvik_image_processing::d3d11::profiling
