/*
 * Holds the process-wide main queue and the parts of a main queue that backends may share. The
 * default repeating timer is a chain of delayed tasks, each holding the shared timer state and
 * posting its successor, and one cancel flag ends the chain. Synchronous runs go through the
 * backend's own post unless the caller is already on the main thread.
 */
#include "platform/dispatch/main_queue.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/dispatch/internal/task_box.h"
#include "platform/dispatch/run_loop_main_queue.h"

namespace platform::dispatch {
namespace {

std::mutex installed_lock;
std::shared_ptr<MainQueue> installed;

// The default repeating timer: each run arms the next before it runs the task.
struct Rearmed {
  MainQueue* queue;  // outlives the tasks it holds
  Duration interval;
  MainQueue::Task task;
  std::shared_ptr<std::atomic<bool>> cancelled;

  static void arm(const std::shared_ptr<Rearmed>& self) {
    self->queue->postAfter(self->interval, [self] {
      if (self->cancelled->load()) return;
      // Arming first keeps the timer going when the task throws, and lets the task cancel the run
      // just armed: that run finds the flag set and arms nothing more.
      arm(self);
      self->task();
    });
  }
};

}  // namespace

Duration repeating_interval(Duration interval) { return std::max<Duration>(interval, std::chrono::milliseconds(1)); }

bool MainQueue::runFor(Duration) { return false; }

TimerRegistration MainQueue::scheduleRepeating(Duration interval, Task task) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  Rearmed::arm(std::make_shared<Rearmed>(Rearmed{this, repeating_interval(interval), std::move(task), cancelled}));
  return TimerRegistration(Cancellable(std::move(cancelled)));
}

void MainQueue::runSync(const Task& task) {
  if (isMainThread()) {
    task();
    return;
  }
  internal::post_and_wait([this](Task posted) { post(std::move(posted)); }, task);
}

std::shared_ptr<MainQueue> main_queue() {
  std::lock_guard guard(installed_lock);
  // On Linux the initial thread's id equals the process id, so the right thread is named whichever
  // thread asks first.
  if (!installed) installed = std::make_shared<RunLoopMainQueue>(system_dispatch_clock(), ::getpid());
  return installed;
}

void install_main_queue(std::shared_ptr<MainQueue> queue) {
  std::lock_guard guard(installed_lock);
  installed = std::move(queue);
}

}  // namespace platform::dispatch
