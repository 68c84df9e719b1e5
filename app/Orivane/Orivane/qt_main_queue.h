// The application's main queue on Qt: tasks are queued calls into the GUI thread's event loop, and
// delayed tasks run from a single-shot timer started on that thread. Needs the QApplication to
// exist when it is made; tasks posted once it is gone are dropped. Posting is safe from any thread.
#pragma once

#include "platform/dispatch/main_queue.h"

namespace app::orivane {

class QtMainQueue final : public platform::dispatch::MainQueue {
 public:
  QtMainQueue();

  void post(Task task) override;
  platform::dispatch::Cancellable postAfter(platform::dispatch::Duration delay, Task task) override;
  bool isMainThread() const override;
};

}  // namespace app::orivane
