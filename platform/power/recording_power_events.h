// The fake of the system's sleep and wake: the test says when the system sleeps or wakes, and the
// fake runs the handlers on the calling thread and keeps the inhibitor as logind would see it.
#pragma once

#include <mutex>

#include "platform/power/power_events.h"

namespace platform::power {

class RecordingPowerEvents final : public PowerEvents {
 public:
  void start(SleepHandlers handlers) override;
  void stop() override;

  // What logind's PrepareForSleep(true / false) would cause.
  void prepareForSleep(bool sleeping);
  bool started() const;
  bool inhibited() const;

 private:
  mutable std::mutex lock_;
  SleepHandlers handlers_;
  bool started_ = false;
  bool inhibited_ = false;
};

}  // namespace platform::power
