// The timing profile of one frame on the GPU path: four timers (total, diff, copy_to_host,
// copy_tiles_diff) while the frame is worked on, and the finished Profile with its value (the
// dirty rectangle's pixel count). Plain values of one thread; `avg` is a pure function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "sorvik_image_processing/timer.h"

namespace sorvik_image_processing::gpu {

using Duration = Timer::Duration;

struct Profile {
  std::uint64_t value = 0;
  Duration total_time{};
  Duration diff_time{};
  Duration copy_to_host_time{};
  Duration copy_tiles_diff_time{};
  bool operator==(const Profile&) const = default;
};

// The number of profiles and their mean (value and durations in whole units, rounded down); none
// gives (0, zeros).
std::pair<std::size_t, Profile> avg(std::span<const Profile> profiles);

struct RunningProfile {
  Timer total = Timer::now();  // runs from the surface's arrival
  Timer diff;
  Timer copy_to_host;
  Timer copy_tiles_diff;

  // None while a timer is unstarted or running; an end before its start counts as zero.
  std::optional<Profile> get_profile(std::uint64_t value) const;
};

// `Profile { diff_time: 1.5ms, copy_to_host_time: N/A, copy_tiles_diff_time: N/A, total_time: Running... }`
std::string display_text(const RunningProfile& profile);

}  // namespace sorvik_image_processing::gpu
