/*
 * Logs each report and then dispatches it to the registered callbacks, a whole script going
 * through the same path report by report.
 */
#include "platform/coregraphics/recording_reconfiguration_events.h"

namespace platform::coregraphics {

ReconfigurationRegistration RecordingReconfigurationEvents::register_callback(ReconfigurationCallback callback) {
  return callbacks_.add(std::move(callback));
}

void RecordingReconfigurationEvents::deliver(DisplayId display, std::uint32_t flags) {
  {
    // The lock covers the log only and is released before the dispatch, so a callback can call
    // emitted() without deadlocking on this mutex.
    std::lock_guard lock(mutex_);
    emitted_.push_back({display, flags});
  }
  callbacks_.dispatch(display, flags);
}

void RecordingReconfigurationEvents::deliver(std::span<const ReconfigurationReport> script) {
  for (const auto& report : script) deliver(report.display, report.flags);
}

std::size_t RecordingReconfigurationEvents::registrations() const { return callbacks_.size(); }

std::vector<ReconfigurationReport> RecordingReconfigurationEvents::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

}  // namespace platform::coregraphics
