#include "framework/GPU/tick_clock.h"

#include <thread>

namespace framework::gpu {

class SystemTickClock final : public TickClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  // The stream sleeps at most 50 ms at a time, so a cancelled sleep need not end early.
  void sleep_for(Duration duration, const std::atomic<bool>&) override { std::this_thread::sleep_for(duration); }
  void sleep_until_signalled(Duration duration, TickSignal& signal, const std::atomic<bool>&) override {
    std::unique_lock lock(signal.mutex_);
    signal.changed_.wait_for(lock, duration, [&] { return signal.pending_.load(); });
    signal.pending_ = false;
  }
  bool acquire_for(std::binary_semaphore& semaphore, Duration timeout) override {
    return semaphore.try_acquire_for(timeout);
  }
};

std::shared_ptr<TickClock> system_tick_clock() {
  static const auto clock = std::make_shared<SystemTickClock>();
  return clock;
}

}  // namespace framework::gpu
