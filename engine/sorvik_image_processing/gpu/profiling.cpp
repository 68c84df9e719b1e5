/*
 * Turns a frame's four timers into a Profile once all have finished, averages finished profiles,
 * and prints timers in any state. Averaging sums each field first and divides once at the end, so
 * rounding happens a single time per field.
 */
#include "sorvik_image_processing/gpu/profiling.h"

#include <fmt/format.h>

namespace sorvik_image_processing::gpu {

namespace {
bool finished(const Timer& timer) { return timer.start() && timer.end(); }
}  // namespace

std::pair<std::size_t, Profile> avg(std::span<const Profile> profiles) {
  // Returns early because the divisions below would divide by zero.
  if (profiles.empty()) return {0, Profile{}};
  Profile sum;
  __extension__ using Wide = unsigned __int128;  // a u64 per profile, fewer than 2^32 profiles
  Wide value_sum = 0;
  for (const Profile& p : profiles) {
    // Two values of 2^63 add up to 2^64, which would wrap to 0 in 64 bits; their mean fits again.
    value_sum += p.value;
    sum.total_time = add_durations(sum.total_time, p.total_time);
    sum.diff_time = add_durations(sum.diff_time, p.diff_time);
    sum.copy_to_host_time = add_durations(sum.copy_to_host_time, p.copy_to_host_time);
    sum.copy_tiles_diff_time = add_durations(sum.copy_tiles_diff_time, p.copy_tiles_diff_time);
  }
  const auto n = static_cast<Duration::rep>(profiles.size());
  return {profiles.size(),
          {static_cast<std::uint64_t>(value_sum / profiles.size()), sum.total_time / n, sum.diff_time / n,
           sum.copy_to_host_time / n, sum.copy_tiles_diff_time / n}};
}

std::optional<Profile> RunningProfile::get_profile(std::uint64_t value) const {
  // A single unfinished timer withholds the whole profile, so partial times never enter an
  // average.
  if (!finished(total) || !finished(diff) || !finished(copy_to_host) || !finished(copy_tiles_diff)) return std::nullopt;
  return Profile{value, total.elapsed(), diff.elapsed(), copy_to_host.elapsed(), copy_tiles_diff.elapsed()};
}

std::string display_text(const RunningProfile& profile) {
  return fmt::format("Profile {{ diff_time: {}, copy_to_host_time: {}, copy_tiles_diff_time: {}, total_time: {} }}",
                     display_text(profile.diff), display_text(profile.copy_to_host),
                     display_text(profile.copy_tiles_diff), display_text(profile.total));
}

}  // namespace sorvik_image_processing::gpu
