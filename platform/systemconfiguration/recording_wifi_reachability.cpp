/*
 * Holds the answer, the started flag, the counters and both callbacks under one mutex;
 * setReachable picks a callback from that state and runs it only after unlocking.
 */
#include "platform/systemconfiguration/recording_wifi_reachability.h"

namespace platform::systemconfiguration {

void RecordingWifiReachability::setCallbacks(Callback reachable, Callback unreachable) {
  std::lock_guard guard(lock_);
  onReachable_ = std::move(reachable);
  onUnreachable_ = std::move(unreachable);
}

bool RecordingWifiReachability::start() {
  std::lock_guard guard(lock_);
  started_ = true;
  ++starts_;
  return true;
}

void RecordingWifiReachability::stop() {
  std::lock_guard guard(lock_);
  started_ = false;
  ++stops_;
}

bool RecordingWifiReachability::isReachable() const {
  std::lock_guard guard(lock_);
  return reachable_;
}

void RecordingWifiReachability::setReachable(bool reachable) {
  // Copied under the lock and called outside it: the mutex is not recursive, so a callback that
  // asks isReachable() would otherwise deadlock.
  Callback call;
  {
    std::lock_guard guard(lock_);
    if (reachable_ == reachable) return;
    reachable_ = reachable;
    // A change while stopped is stored but not reported, and a later start() does not make up for
    // it.
    if (started_) call = reachable ? onReachable_ : onUnreachable_;
  }
  if (call) call();
}

bool RecordingWifiReachability::started() const {
  std::lock_guard guard(lock_);
  return started_;
}

std::size_t RecordingWifiReachability::starts() const {
  std::lock_guard guard(lock_);
  return starts_;
}

std::size_t RecordingWifiReachability::stops() const {
  std::lock_guard guard(lock_);
  return stops_;
}

}  // namespace platform::systemconfiguration
