#include <algorithm>

#include "sorvik_utils/channel/internal/source.h"

namespace sorvik_utils::channel::internal {

// Wakes after letting go of the signal's mutex, so the waiter does not wake into a held one. The
// signal stays alive meanwhile: the caller holds the channel mutex that unwatching takes.
void SelectSignal::notify() {
  {
    std::lock_guard lock(mutex_);
    if (notified_) return;
    notified_ = true;
  }
  cv_.notify_one();
}

void SelectSignal::reset() {
  std::lock_guard lock(mutex_);
  notified_ = false;
}

bool SelectSignal::wait_until(std::optional<Instant> deadline) {
  std::unique_lock lock(mutex_);
  if (!deadline) {
    cv_.wait(lock, [&] { return notified_; });
    return true;
  }
  return cv_.wait_until(lock, *deadline, [&] { return notified_; });
}

void SelectWatchers::remove(SelectSignal* signal) {
  const auto it = std::find(signals_.begin(), signals_.end(), signal);
  if (it != signals_.end()) signals_.erase(it);
}

void SelectWatchers::notify_all() const {
  for (SelectSignal* signal : signals_) signal->notify();
}

}  // namespace sorvik_utils::channel::internal
