// The clock of every channel deadline and tick.
#pragma once

#include <chrono>
#include <cstdint>

namespace sorvik_utils::channel {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// `now + timeout`, saturating at the far future instead of overflowing.
inline Instant deadline_after(Clock::duration timeout) {
  const Instant now = Clock::now();
  if (timeout <= Clock::duration::zero()) return now;
  if (timeout > Instant::max() - now) return Instant::max();
  return now + timeout;
}

// A wait of `timeout_ms` milliseconds as the exports take it; one too long for the clock waits
// for ever.
inline Clock::duration wait_of_ms(std::uint64_t timeout_ms) {
  constexpr auto kLongest =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration::max()).count());
  if (timeout_ms >= kLongest) return Clock::duration::max();
  return std::chrono::seconds(timeout_ms / 1000) + std::chrono::milliseconds(timeout_ms % 1000);
}

}  // namespace sorvik_utils::channel
