/*
 * Implements a stopwatch with an optional start and an optional end, and turns durations into
 * short texts. Calls that need a missing instant throw logic_error, whereas checked_elapsed and
 * display_text accept a timer in any state.
 */
#include "sorvik_image_processing/timer.h"

#include <fmt/format.h>

#include <stdexcept>

namespace sorvik_image_processing {

void Timer::tock() {
  if (!start_) throw std::logic_error("bug: called tock before start time was set");
  // A repeated tock moves the end; the start is kept.
  end_ = Clock::now();
}

Timer::Duration Timer::elapsed() const {
  if (!start_) throw std::logic_error("`elapsed` called when timer hasn't been started");
  if (!end_) throw std::logic_error("`elapsed` called when timer is still running");
  // A reversed pair gives zero, so callers never see a negative duration.
  return *end_ < *start_ ? Duration::zero() : std::chrono::duration_cast<Duration>(*end_ - *start_);
}

std::optional<Timer::Duration> Timer::checked_elapsed() const {
  if (!start_ || !end_ || *end_ < *start_) return std::nullopt;
  return std::chrono::duration_cast<Duration>(*end_ - *start_);
}

Timer& Timer::operator+=(Duration d) {
  if (!start_) throw std::logic_error("bug: adding duration before start time was set");
  if (!end_) throw std::logic_error("bug: adding duration before end time was set");
  *end_ += d;
  return *this;
}

Timer::Duration add_durations(Timer::Duration a, Timer::Duration b) {
  Timer::Duration::rep sum = 0;
  // Signed overflow would be undefined behaviour, so the builtin detects it before the sum is
  // used.
  if (__builtin_add_overflow(a.count(), b.count(), &sum)) throw std::logic_error("overflow when adding durations");
  return Timer::Duration(sum);
}

std::string duration_text(Timer::Duration duration) {
  struct Unit {
    std::int64_t nanoseconds;
    int decimals;
    const char* name;
  };
  static constexpr Unit kUnits[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "µs"}, {1, 0, "ns"}};
  const std::int64_t ns = duration.count();
  for (const Unit& unit : kUnits) {
    // Skips units larger than the duration, except ns, which must also take 0.
    if (ns < unit.nanoseconds && unit.nanoseconds != 1) continue;
    std::string text = fmt::format("{}", ns / unit.nanoseconds);
    if (const std::int64_t rest = ns % unit.nanoseconds; rest != 0) {
      // Leading zeros carry the place value: for 60.01s the rest, 10'000'000, is padded to
      // 010000000 and then trimmed to 01.
      std::string fraction = fmt::format("{:0{}}", rest, unit.decimals);
      fraction.erase(fraction.find_last_not_of('0') + 1);
      text += "." + fraction;
    }
    return text + unit.name;
  }
  return "0ns";  // a negative duration, which no timer yields
}

std::string display_text(const Timer& timer) {
  if (!timer.start()) return "N/A";
  if (!timer.end()) return "Running...";
  // Both instants are known to be set here, so elapsed cannot throw.
  return duration_text(timer.elapsed());
}

}  // namespace sorvik_image_processing
