// The time source of the semaphore waiter and its watchdog: the clock they read, the sleep of the
// watchdog and the timed wait on the semaphore. Injected so that tests drive time by hand.
// Implementations are safe to use from several threads at once.
#pragma once

#include <chrono>
#include <memory>
#include <semaphore>

namespace framework::foundation {

class WaitClock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~WaitClock() = default;
  virtual TimePoint now() = 0;
  virtual void sleep_for(Duration duration) = 0;
  // True when the semaphore was taken within `timeout`.
  virtual bool acquire_for(std::binary_semaphore& semaphore, Duration timeout) = 0;
};

// The steady clock and real sleeps. One shared instance.
std::shared_ptr<WaitClock> system_wait_clock();

}  // namespace framework::foundation
