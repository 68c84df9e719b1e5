/*
 * Keeps a time that moves only when sleep() or advance() is called. Only sleeps are recorded, so
 * slept() sums the requested sleeps and leaves out whatever advance() added; each method takes the
 * same mutex, const readers included.
 */
#include "vexa/testing/virtual_clock.h"

#include <numeric>

namespace vexa::testing {

Clock::time_point VirtualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void VirtualClock::sleep(std::chrono::nanoseconds duration) {
  std::lock_guard lock(mutex_);
  sleeps_.push_back(duration);
  now_ += duration;
}

void VirtualClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  now_ += by;
}

std::vector<std::chrono::nanoseconds> VirtualClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

std::chrono::nanoseconds VirtualClock::slept() const {
  std::lock_guard lock(mutex_);
  return std::accumulate(sleeps_.begin(), sleeps_.end(), std::chrono::nanoseconds{0});
}

}  // namespace vexa::testing
