// A task run every interval on the main queue (the next run is due one interval after the last
// was due, whatever the task does) until the timer is stopped or released. Main thread; the task
// may stop or release its own timer.
#pragma once

#include <functional>
#include <memory>

#include "platform/dispatch/cancellable.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"

namespace app::interface_helpers {

class QXMainQueueRepeatingTimer {
 public:
  QXMainQueueRepeatingTimer(std::shared_ptr<platform::dispatch::MainQueue> queue, platform::dispatch::Duration interval,
                            std::function<void()> task);
  QXMainQueueRepeatingTimer(const QXMainQueueRepeatingTimer&) = delete;
  QXMainQueueRepeatingTimer& operator=(const QXMainQueueRepeatingTimer&) = delete;

  void invalidate();

 private:
  platform::dispatch::TimerRegistration registration_;
};

}  // namespace app::interface_helpers
