// Queue bookkeeping shared by the main-queue backends: the schedule behind a lock with a
// condition for waiters, and the task runner that keeps a throwing task from ending its queue.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string_view>

#include "platform/dispatch/internal/schedule.h"

namespace platform::dispatch::internal {

// Runs `task`; an exception it throws is logged at Error under `target` and dropped.
void run_task(const Task& task, std::string_view target);

// Hands `task` to `post` and waits until it has run; an exception of the task is rethrown here.
void post_and_wait(const std::function<void(Task)>& post, const Task& task);

struct LockedSchedule {
  std::mutex lock;
  std::condition_variable changed;
  Schedule schedule;

  Cancellable add(Instant due, Task task, Duration repeat = Duration::zero()) {
    Cancellable handle;
    {
      std::lock_guard guard(lock);
      handle = schedule.add(due, std::move(task), repeat);
    }
    changed.notify_all();
    return handle;
  }
  std::shared_ptr<Task> takeDue(Instant now) {
    std::lock_guard guard(lock);
    return schedule.takeDue(now);
  }
};

}  // namespace platform::dispatch::internal
