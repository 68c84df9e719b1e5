// A stopwatch of the capture path: not started, running (a start only) or finished (start and
// end). A plain value owned by one thread at a time; out-of-order use throws std::logic_error.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace sorvik_image_processing {

class Timer {
 public:
  using Clock = std::chrono::steady_clock;
  using Instant = Clock::time_point;
  using Duration = std::chrono::nanoseconds;

  Timer() = default;
  Timer(std::optional<Instant> start, std::optional<Instant> end) : start_(start), end_(end) {}

  // A running timer started now.
  static Timer now() { return Timer(Clock::now(), std::nullopt); }

  void tick() { start_ = Clock::now(); }
  void tock();

  // end − start (zero when the end lies before the start); throws unless finished.
  Duration elapsed() const;
  // end − start, or nothing unless finished with the end not before the start.
  std::optional<Duration> checked_elapsed() const;

  // Moves the end instant later by `d`; throws unless finished.
  Timer& operator+=(Duration d);
  Timer operator+(Duration d) const {
    Timer moved = *this;
    moved += d;
    return moved;
  }

  std::optional<Instant> start() const { return start_; }
  std::optional<Instant> end() const { return end_; }

 private:
  std::optional<Instant> start_;
  std::optional<Instant> end_;
};

// a + b; a sum beyond the duration range throws std::logic_error ("overflow when adding durations").
Timer::Duration add_durations(Timer::Duration a, Timer::Duration b);

// "N/A", "Running..." or the elapsed time in its largest whole unit, as 16.666666ms, 250µs, 0ns.
std::string display_text(const Timer& timer);
// The same form for a duration: s, ms, µs or ns, up to nine decimals, no trailing zeros.
std::string duration_text(Timer::Duration duration);

}  // namespace sorvik_image_processing
