// The time source of the display stream: the clock its tick thread reads, the sleeps between
// ticks and the bounded wait of its stop. Injected so that tests drive time by hand.
// Implementations are safe to use from several threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <semaphore>

namespace framework::gpu {

// What ends a sleeper's wait early: a frame came, or the stream stops. A signal given while nobody
// sleeps ends the next sleep at once; several signals before a sleep end it once.
class TickSignal {
 public:
  void signal() {
    {
      std::lock_guard lock(mutex_);
      pending_ = true;
    }
    changed_.notify_all();
  }
  bool pending() const { return pending_.load(); }

 private:
  friend class SystemTickClock;
  friend class ManualTickClock;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> pending_{false};
};

class TickClock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~TickClock() = default;
  virtual TimePoint now() = 0;
  // May end early once `cancel` is set.
  virtual void sleep_for(Duration duration, const std::atomic<bool>& cancel) = 0;
  // Sleeps for `duration` or until `signal` is given, and takes the signal; may end early once
  // `cancel` is set (whoever sets it gives the signal too).
  virtual void sleep_until_signalled(Duration duration, TickSignal& signal, const std::atomic<bool>& cancel) = 0;
  // True when the semaphore was taken within `timeout`.
  virtual bool acquire_for(std::binary_semaphore& semaphore, Duration timeout) = 0;
};

// The steady clock and real sleeps. One shared instance.
std::shared_ptr<TickClock> system_tick_clock();

}  // namespace framework::gpu
