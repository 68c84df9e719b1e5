#include <algorithm>

#include "sorvik_utils/channel/internal/source.h"

namespace sorvik_utils::channel::internal {

// Wakes after letting go of the signal's mutex, so the waiter does not wake into a held one, and
// only a waiter that sleeps.
void SelectSignal::notify() {
  bool sleeping = false;
  {
    std::lock_guard lock(mutex_);
    if (notified_) return;
    notified_ = true;
    sleeping = sleeping_;
  }
  if (sleeping) cv_.notify_one();
}

void SelectSignal::reset() {
  std::lock_guard lock(mutex_);
  notified_ = false;
}

bool SelectSignal::wait_until(std::optional<Instant> deadline) {
  std::unique_lock lock(mutex_);
  if (notified_) return true;
  sleeping_ = true;
  bool notified = true;
  if (!deadline) {
    cv_.wait(lock, [&] { return notified_; });
  } else {
    notified = cv_.wait_until(lock, *deadline, [&] { return notified_; });
  }
  sleeping_ = false;
  return notified;
}

void SelectWatchers::remove(const SelectSignal* signal) {
  const auto it = std::find_if(signals_.begin(), signals_.end(), [&](const auto& held) { return held.get() == signal; });
  if (it != signals_.end()) signals_.erase(it);
}

}  // namespace sorvik_utils::channel::internal
