#include "framework/GPU/manual_tick_clock.h"

#include <algorithm>

namespace framework::gpu {

TickClock::TimePoint ManualTickClock::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualTickClock::sleep_for(Duration duration, const std::atomic<bool>& cancel) {
  std::unique_lock lock(mutex_);
  const TimePoint wake = now_ + duration;
  ++sleepers_;
  ++sleeps_;
  wake_ = wake;
  changed_.notify_all();
  // The short real wait only notices a cancel, which nobody signals through the condition.
  while (wake > limit_ && !cancel.load()) changed_.wait_for(lock, std::chrono::milliseconds(1));
  now_ = std::max(now_, std::min(wake, limit_));
  --sleepers_;
  changed_.notify_all();
}

void ManualTickClock::sleep_until_signalled(Duration duration, TickSignal& signal, const std::atomic<bool>& cancel) {
  std::unique_lock lock(mutex_);
  const TimePoint wake = now_ + duration;
  const std::uint64_t runs = runs_;
  ++sleepers_;
  ++sleeps_;
  wake_ = wake;
  signal_ = &signal;
  changed_.notify_all();
  // Neither the signal's giver nor the canceller knows this clock: the short real wait notices them.
  // A sleep begun while a run still waits for it takes a pending signal in that run: the run
  // cannot end while the signal is pending, and the next run would never come.
  while (wake > limit_ && !cancel.load() && !(signal.pending() && (runs_ != runs || running_ > 0)))
    changed_.wait_for(lock, std::chrono::milliseconds(1));
  if (wake <= limit_) now_ = std::max(now_, wake);
  signal.pending_ = false;
  signal_ = nullptr;
  --sleepers_;
  changed_.notify_all();
}

bool ManualTickClock::acquire_for(std::binary_semaphore& semaphore, Duration timeout) {
  if (realSemaphoreWaits_) return semaphore.try_acquire_for(timeout);
  if (semaphore.try_acquire()) return true;
  std::lock_guard lock(mutex_);
  now_ += timeout;
  limit_ = std::max(limit_, now_);
  return false;
}

int ManualTickClock::sleeps() {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

bool ManualTickClock::run_for(Duration duration) {
  std::unique_lock lock(mutex_);
  limit_ += duration;
  ++runs_;
  ++running_;
  changed_.notify_all();
  const bool blocked = changed_.wait_for(lock, std::chrono::seconds(10), [&] {
    return sleepers_ > 0 && wake_ > limit_ && !(signal_ != nullptr && signal_->pending());
  });
  --running_;
  return blocked;
}

}  // namespace framework::gpu
