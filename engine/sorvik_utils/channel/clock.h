// The clock of every channel deadline and tick.
#pragma once

#include <chrono>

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

}  // namespace sorvik_utils::channel
