/*
 * Stands in for the watcher without a thread or a bus: handlers and flags share one lock, and
 * prepareForSleep does nothing unless started.
 */
#include "platform/power/recording_power_events.h"

#include <utility>

namespace platform::power {

void RecordingPowerEvents::start(SleepHandlers handlers) {
  std::lock_guard guard(lock_);
  handlers_ = std::move(handlers);
  started_ = true;
  inhibited_ = true;
}

void RecordingPowerEvents::stop() {
  std::lock_guard guard(lock_);
  handlers_ = {};
  started_ = false;
  inhibited_ = false;
}

void RecordingPowerEvents::prepareForSleep(bool sleeping) {
  std::function<void()> handler;
  {
    std::lock_guard guard(lock_);
    if (!started_) return;
    handler = sleeping ? handlers_.willSleep : handlers_.didWake;
  }
  // Called without the lock, so that a handler may ask inhibited() without a deadlock.
  if (handler) handler();
  std::lock_guard guard(lock_);
  // A stop() from another thread during the handler has already dropped the inhibitor; a wake must
  // not set it again.
  if (started_) inhibited_ = !sleeping;
}

bool RecordingPowerEvents::started() const {
  std::lock_guard guard(lock_);
  return started_;
}

bool RecordingPowerEvents::inhibited() const {
  std::lock_guard guard(lock_);
  return inhibited_;
}

}  // namespace platform::power
