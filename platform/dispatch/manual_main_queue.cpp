/*
 * Runs posted tasks only when its owner drains them, against a virtual clock. Posting stamps a
 * task with the clock's present time plus any delay, and advancing walks the clock from one due
 * instant to the next, draining at each. Tasks run with the schedule unlocked, so they may post
 * more.
 */
#include "platform/dispatch/manual_main_queue.h"

#include <unistd.h>

namespace platform::dispatch {

namespace {
constexpr std::string_view kManualMainQueueTarget = "platform::dispatch::main_queue";
}

ManualMainQueue::ManualMainQueue(std::shared_ptr<ManualDispatchClock> clock)
    : clock_(std::move(clock)), mainThread_(::gettid()) {}

void ManualMainQueue::post(Task task) { tasks_.add(clock_->now(), std::move(task)); }

Cancellable ManualMainQueue::postAfter(Duration delay, Task task) {
  return tasks_.add(clock_->now() + std::max(delay, Duration::zero()), std::move(task));
}

TimerRegistration ManualMainQueue::scheduleRepeating(Duration interval, Task task) {
  const Duration every = repeating_interval(interval);
  return TimerRegistration(tasks_.add(clock_->now() + every, std::move(task), every));
}

bool ManualMainQueue::isMainThread() const { return ::gettid() == mainThread_; }

std::size_t ManualMainQueue::drain() {
  std::size_t ran = 0;
  while (auto task = tasks_.takeDue(clock_->now())) {
    internal::run_task(*task, kManualMainQueueTarget);
    ++ran;
  }
  return ran;
}

std::size_t ManualMainQueue::advance(Duration step) {
  // The end is fixed before anything runs. A step of 10 with a timer repeating every 3 runs it at
  // 3, 6 and 9, then leaves the clock at 10.
  const Instant end = clock_->now() + std::max(step, Duration::zero());
  std::size_t ran = drain();
  for (;;) {
    std::optional<Instant> next;
    {
      std::lock_guard guard(tasks_.lock);
      next = tasks_.schedule.nextDue();
    }
    // A cancelled entry also counts as a stop; the drain there drops it without adding to the
    // total.
    if (!next || *next > end) break;
    clock_->advanceTo(*next);
    ran += drain();
  }
  clock_->advanceTo(end);
  // Moving the clock calls its watchers, which may have posted tasks for this instant.
  return ran + drain();
}

std::size_t ManualMainQueue::pending() {
  std::lock_guard guard(tasks_.lock);
  return tasks_.schedule.size();
}

}  // namespace platform::dispatch
