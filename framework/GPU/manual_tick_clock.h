// A tick clock that moves only when the test says so. A sleeper blocks until the test's limit
// covers its wake-up time (or it is cancelled); `run_for` raises the limit and returns once the
// sleeping thread is blocked again past it, so everything due in between has run. A timed
// semaphore wait that does not succeed at once moves time by its whole timeout; with
// `realSemaphoreWaits` it waits in real time instead, for releases that come from another
// thread (a real capture backend). A signal ends a sleep when the test next lets time run, at
// the time then current, so that what the test did between two runs is seen in one step.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "framework/GPU/tick_clock.h"

namespace framework::gpu {

class ManualTickClock final : public TickClock {
 public:
  explicit ManualTickClock(bool realSemaphoreWaits = false) : realSemaphoreWaits_(realSemaphoreWaits) {}
  TimePoint now() override;
  void sleep_for(Duration duration, const std::atomic<bool>& cancel) override;
  void sleep_until_signalled(Duration duration, TickSignal& signal, const std::atomic<bool>& cancel) override;
  bool acquire_for(std::binary_semaphore& semaphore, Duration timeout) override;

  // Lets `duration` pass for the sleeper; false when no thread was blocked in a sleep past the
  // new limit within a few seconds of real time (a broken stream, not a timing matter).
  bool run_for(Duration duration);
  // Waits until a thread sleeps past the current limit.
  bool wait_until_blocked() { return run_for(Duration::zero()); }
  // Sleeps begun so far, of either kind: how often the sleeper woke.
  int sleeps();

 private:
  const bool realSemaphoreWaits_;
  std::mutex mutex_;
  std::condition_variable changed_;
  TimePoint now_{};
  TimePoint limit_{};
  int sleepers_ = 0;
  int sleeps_ = 0;
  TimePoint wake_{};
  // The signal of the current sleeper, if it sleeps on one, and the runs so far.
  TickSignal* signal_ = nullptr;
  std::uint64_t runs_ = 0;
  int running_ = 0;  // runs waiting for the sleeper now
};

}  // namespace framework::gpu
