/*
 * Backs the injected time source with the standard steady clock, thread sleep and timed semaphore
 * wait, so changes to the wall clock do not move its readings.
 */
#include "framework/Foundation/wait_clock.h"

#include <thread>

namespace framework::foundation {
namespace {

class SteadyWaitClock final : public WaitClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(Duration duration) override { std::this_thread::sleep_for(duration); }
  bool acquire_for(std::binary_semaphore& semaphore, Duration timeout) override {
    return semaphore.try_acquire_for(timeout);
  }
};

}  // namespace

std::shared_ptr<WaitClock> system_wait_clock() {
  // Built on the first call; the language makes this initialisation thread-safe, so simultaneous
  // first callers share one instance.
  static const std::shared_ptr<WaitClock> clock = std::make_shared<SteadyWaitClock>();
  return clock;
}

}  // namespace framework::foundation
