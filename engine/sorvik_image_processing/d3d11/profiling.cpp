/*
 * Turns the timers of a frame into a finished profile and averages many such profiles. A running
 * profile yields nothing until image_processing_tock has stored its two durations and the four
 * pipeline timers can report theirs.
 */
#include "sorvik_image_processing/d3d11/profiling.h"

namespace sorvik_image_processing::d3d11::profiling {

namespace {
constexpr auto add = add_durations;
}  // namespace

std::pair<std::size_t, Profile> avg(std::span<const Profile> profiles) {
  Profile sum;
  for (const Profile& p : profiles) {
    sum.total_time = add(sum.total_time, p.total_time);
    sum.diff_time = add(sum.diff_time, p.diff_time);
    sum.copy_to_host_time = add(sum.copy_to_host_time, p.copy_to_host_time);
    sum.copy_tiles_diff_time = add(sum.copy_tiles_diff_time, p.copy_tiles_diff_time);
    sum.left_out_time = add(sum.left_out_time, p.left_out_time);
    sum.image_processing_time = add(sum.image_processing_time, p.image_processing_time);
  }
  const auto n = static_cast<Duration::rep>(profiles.size());
  // This return must come before the divisions, which would otherwise divide by zero. The mean is
  // cut to whole units: 5 ns and 8 ns give 6 ns.
  if (n == 0) return {0, sum};
  return {profiles.size(),
          {sum.total_time / n, sum.diff_time / n, sum.copy_to_host_time / n, sum.copy_tiles_diff_time / n,
           sum.left_out_time / n, sum.image_processing_time / n}};
}

void RunningProfile::image_processing_tock(Duration left_out) {
  image_processing_timer.tock();
  left_out_time = left_out;
  // The timer is stopped first so that its interval is complete. Measured 10 ms less 3 ms left out
  // gives 7 ms; with 12 ms left out the result is zero rather than negative.
  const Duration measured = image_processing_timer.elapsed();
  image_processing_time = left_out > measured ? Duration::zero() : measured - left_out;
}

std::optional<Profile> RunningProfile::get_profile() const {
  const auto total = total_time.checked_elapsed();
  const auto diff = diff_time.checked_elapsed();
  const auto copy_to_host = copy_to_host_time.checked_elapsed();
  const auto copy_tiles_diff = copy_tiles_diff_time.checked_elapsed();
  // The image-processing timer is not asked directly; the two optionals set by
  // image_processing_tock stand for it.
  if (!total || !diff || !copy_to_host || !copy_tiles_diff || !left_out_time || !image_processing_time)
    return std::nullopt;
  return Profile{*total, *diff, *copy_to_host, *copy_tiles_diff, *left_out_time, *image_processing_time};
}

}  // namespace sorvik_image_processing::d3d11::profiling
