/*
 * Turns clock time into messages: under the source's mutex, a receive compares Clock::now() with
 * due_ and delivers once that time has come. TickSource then moves due_ forward through
 * take_locked, while AfterSource keeps due_ and sets fired_. The blocking receives loop around
 * their wait and read the clock again after each wake-up, so an early or spurious one does no
 * harm.
 */
#include "sorvik_utils/channel/internal/timers.h"

#include <algorithm>

namespace sorvik_utils::channel::internal {

// The caller holds mutex_ and has seen now >= due_. With due_ 100, period 10 and now 137, this
// returns 100 and sets due_ to 147.
Instant TickSource::take_locked(Instant now) {
  const Instant delivered = due_;
  const Instant base = std::max(now, due_);
  // Compares by subtraction because base + period_ could overflow; a tick too far off is pinned to
  // Instant::max().
  due_ = base > Instant::max() - period_ ? Instant::max() : base + period_;
  return delivered;
}

std::expected<Instant, TryRecvError> TickSource::try_recv() {
  std::lock_guard lock(mutex_);
  const Instant now = Clock::now();
  if (now < due_) return std::unexpected(TryRecvError::Empty);
  return take_locked(now);
}

std::expected<Instant, RecvTimeoutError> TickSource::recv_until(std::optional<Instant> deadline) {
  std::unique_lock lock(mutex_);
  for (;;) {
    const Instant now = Clock::now();
    if (now >= due_) return take_locked(now);
    if (deadline && now >= *deadline) return std::unexpected(RecvTimeoutError::Timeout);
    // The wait releases mutex_, so another receiver may take the tick meanwhile; the loop then
    // sees the later due_.
    cv_.wait_until(lock, deadline ? std::min(due_, *deadline) : due_);
  }
}

std::size_t TickSource::len() {
  std::lock_guard lock(mutex_);
  return Clock::now() >= due_ ? 1 : 0;
}

std::optional<Instant> TickSource::next_due() {
  std::lock_guard lock(mutex_);
  return due_;
}

std::expected<Instant, TryRecvError> AfterSource::try_recv() {
  std::lock_guard lock(mutex_);
  if (fired_ || Clock::now() < due_) return std::unexpected(TryRecvError::Empty);
  fired_ = true;
  return due_;
}

std::expected<Instant, RecvTimeoutError> AfterSource::recv_until(std::optional<Instant> deadline) {
  std::unique_lock lock(mutex_);
  for (;;) {
    const Instant now = Clock::now();
    if (!fired_ && now >= due_) {
      fired_ = true;
      return due_;
    }
    if (deadline && now >= *deadline) return std::unexpected(RecvTimeoutError::Timeout);
    // After firing, due_ lies in the past and waiting for it would spin, so only the deadline can
    // end the wait.
    if (fired_) {
      if (deadline) {
        cv_.wait_until(lock, *deadline);
      } else {
        cv_.wait(lock);
      }
    } else {
      cv_.wait_until(lock, deadline ? std::min(due_, *deadline) : due_);
    }
  }
}

std::size_t AfterSource::len() {
  std::lock_guard lock(mutex_);
  return !fired_ && Clock::now() >= due_ ? 1 : 0;
}

std::optional<Instant> AfterSource::next_due() {
  std::lock_guard lock(mutex_);
  if (fired_) return std::nullopt;
  return due_;
}

void sleep_until_deadline(std::optional<Instant> deadline) {
  std::mutex mutex;
  std::condition_variable cv;
  std::unique_lock lock(mutex);
  for (;;) {
    if (deadline) {
      if (Clock::now() >= *deadline) return;
      cv.wait_until(lock, *deadline);
    } else {
      cv.wait(lock);
    }
  }
}

}  // namespace sorvik_utils::channel::internal
