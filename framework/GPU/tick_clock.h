// The time source of the display stream: the clock its tick thread reads, the sleeps between
// ticks and the bounded wait of its stop. Injected so that tests drive time by hand.
// Implementations are safe to use from several threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <semaphore>

namespace framework::gpu {

class TickClock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~TickClock() = default;
  virtual TimePoint now() = 0;
  // May end early once `cancel` is set.
  virtual void sleep_for(Duration duration, const std::atomic<bool>& cancel) = 0;
  // True when the semaphore was taken within `timeout`.
  virtual bool acquire_for(std::binary_semaphore& semaphore, Duration timeout) = 0;
};

// The steady clock and real sleeps. One shared instance.
std::shared_ptr<TickClock> system_tick_clock();

}  // namespace framework::gpu
