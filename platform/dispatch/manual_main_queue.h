// The main queue of tests: nothing runs until the test drains it on its own thread (the thread
// that made the queue is the main thread), and delayed tasks fall due on a virtual clock that the
// test advances. Posting is safe from any thread; drain and advance belong to the main thread.
#pragma once

#include <cstddef>
#include <memory>
#include <sys/types.h>

#include "platform/dispatch/internal/task_box.h"
#include "platform/dispatch/main_queue.h"

namespace platform::dispatch {

class ManualMainQueue final : public MainQueue {
 public:
  explicit ManualMainQueue(std::shared_ptr<ManualDispatchClock> clock = std::make_shared<ManualDispatchClock>());

  void post(Task task) override;
  Cancellable postAfter(Duration delay, Task task) override;
  TimerRegistration scheduleRepeating(Duration interval, Task task) override;
  bool isMainThread() const override;

  // Runs every task due now, including those the tasks post for now; how many ran.
  std::size_t drain();
  // Moves the clock forward by `step`, stopping at each due instant to run what falls due there.
  std::size_t advance(Duration step);
  // Tasks waiting, cancelled ones included.
  std::size_t pending();

  const std::shared_ptr<ManualDispatchClock>& clock() const { return clock_; }

 private:
  std::shared_ptr<ManualDispatchClock> clock_;
  pid_t mainThread_;
  internal::LockedSchedule tasks_;
};

}  // namespace platform::dispatch
