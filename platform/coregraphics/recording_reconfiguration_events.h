// Reconfiguration reports scripted by a test: `emit` delivers a report to every registered
// callback on the calling thread (which stands in for the event thread) and records it.
// Thread-safe.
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

  void emit(DisplayId display, std::uint32_t flags);
  void emit(std::span<const ReconfigurationReport> script);

  std::size_t registrations() const;
  std::vector<ReconfigurationReport> emitted() const;

 private:
  ReconfigurationCallbacks callbacks_;
  mutable std::mutex mutex_;
  std::vector<ReconfigurationReport> emitted_;
};

}  // namespace platform::coregraphics
