// Reconfiguration reports scripted by a test: `deliver` hands a report to every registered
// callback on the calling thread (which stands in for the event thread) and records it.
// Thread-safe. Not `emit`: Qt defines that word away in every file that includes its headers.
#pragma once

#include <mutex>
#include <span>
#include <vector>

#include "platform/coregraphics/display_reconfiguration.h"
#include "platform/coregraphics/reconfiguration_callbacks.h"

namespace platform::coregraphics {

class RecordingReconfigurationEvents final : public ReconfigurationEvents {
 public:
  ReconfigurationRegistration register_callback(ReconfigurationCallback callback) override;

  void deliver(DisplayId display, std::uint32_t flags);
  void deliver(std::span<const ReconfigurationReport> script);

  std::size_t registrations() const;
  std::vector<ReconfigurationReport> emitted() const;

 private:
  ReconfigurationCallbacks callbacks_;
  mutable std::mutex mutex_;
  std::vector<ReconfigurationReport> emitted_;
};

}  // namespace platform::coregraphics
