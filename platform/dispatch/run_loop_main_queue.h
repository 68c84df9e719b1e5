// The main queue of programs without a toolkit: the main thread (by default the thread that made
// the loop) runs it with run() until stop(), or with runUntil() until a condition holds or a
// deadline passes. Delayed tasks and the deadline are read on the loop's clock; on a virtual clock
// the loop sleeps until the clock is moved. Posting, stop and isMainThread are safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <sys/types.h>

#include "platform/dispatch/internal/task_box.h"
#include "platform/dispatch/main_queue.h"

namespace platform::dispatch {

class RunLoopMainQueue final : public MainQueue {
 public:
  // `mainThread`: the system thread id of the main thread; 0 for the calling thread.
  explicit RunLoopMainQueue(std::shared_ptr<DispatchClock> clock = system_dispatch_clock(), pid_t mainThread = 0);
  RunLoopMainQueue(const RunLoopMainQueue&) = delete;
  RunLoopMainQueue& operator=(const RunLoopMainQueue&) = delete;

  void post(Task task) override;
  Cancellable postAfter(Duration delay, Task task) override;
  TimerRegistration scheduleRepeating(Duration interval, Task task) override;
  bool isMainThread() const override;

  // Runs tasks as they fall due until stop() is called (a stop before run() ends the next run at once).
  void run();
  void stop();
  // Runs tasks until `predicate` holds (asked first and after every task) or the clock reaches
  // `deadline`; whether the predicate held.
  bool runUntil(const std::function<bool()>& predicate, Instant deadline);
  bool runFor(Duration interval) override;

 private:
  bool loop(const std::function<bool()>& predicate, std::optional<Instant> deadline);

  std::shared_ptr<DispatchClock> clock_;
  pid_t mainThread_;
  std::shared_ptr<internal::LockedSchedule> tasks_ = std::make_shared<internal::LockedSchedule>();
  bool stopped_ = false;  // under tasks_->lock
  ClockWatch watch_;      // last: released first
};

// A console program's main queue, made for the calling (main) thread and installed; SIGINT and
// SIGTERM stop it, taken by a thread of its own. They are blocked for the threads started after
// this call, so it comes before any other thread starts.
std::shared_ptr<RunLoopMainQueue> install_console_main_queue();

}  // namespace platform::dispatch
