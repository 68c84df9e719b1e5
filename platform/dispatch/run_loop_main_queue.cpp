/*
 * Runs a queue on the main thread by taking due tasks one at a time and sleeping on a condition
 * variable in between. The run methods share one loop and differ only in the predicate and
 * deadline they pass. Posting, stopping and moving a virtual clock each signal the condition,
 * after which the loop works out afresh what to do.
 */
#include "platform/dispatch/run_loop_main_queue.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <thread>

namespace platform::dispatch {

namespace {
constexpr std::string_view kRunLoopMainQueueTarget = "platform::dispatch::main_queue";
}

// The watch captures the shared schedule rather than the queue, so a callback still running during
// destruction touches only memory it holds.
RunLoopMainQueue::RunLoopMainQueue(std::shared_ptr<DispatchClock> clock, pid_t mainThread)
    : clock_(std::move(clock)), mainThread_(mainThread != 0 ? mainThread : ::gettid()) {
  // A virtual clock wakes the loop when it moves; the lock orders the wake after the loop's check.
  watch_ = clock_->watch([tasks = tasks_] {
    { std::lock_guard guard(tasks->lock); }
    tasks->changed.notify_all();
  });
}

void RunLoopMainQueue::post(Task task) { tasks_->add(clock_->now(), std::move(task)); }

Cancellable RunLoopMainQueue::postAfter(Duration delay, Task task) {
  return tasks_->add(clock_->now() + std::max(delay, Duration::zero()), std::move(task));
}

TimerRegistration RunLoopMainQueue::scheduleRepeating(Duration interval, Task task) {
  const Duration every = repeating_interval(interval);
  return TimerRegistration(tasks_->add(clock_->now() + every, std::move(task), every));
}

bool RunLoopMainQueue::isMainThread() const { return ::gettid() == mainThread_; }

void RunLoopMainQueue::run() { loop(nullptr, std::nullopt); }

void RunLoopMainQueue::stop() {
  {
    std::lock_guard guard(tasks_->lock);
    stopped_ = true;
  }
  tasks_->changed.notify_all();
}

bool RunLoopMainQueue::runUntil(const std::function<bool()>& predicate, Instant deadline) {
  return loop(predicate, deadline);
}

bool RunLoopMainQueue::runFor(Duration interval) {
  if (!isMainThread()) return false;
  // Without a predicate, only the deadline or a stop ends the loop; an interval of zero still runs
  // tasks already due.
  runUntil({}, clock_->now() + interval);
  return true;
}

bool RunLoopMainQueue::loop(const std::function<bool()>& predicate, std::optional<Instant> deadline) {
  for (;;) {
    // Asked with the lock released, so the predicate may itself post or stop.
    if (predicate && predicate()) return true;
    std::shared_ptr<internal::Task> task;
    {
      std::unique_lock guard(tasks_->lock);
      for (;;) {
        // Only a loop without a predicate heeds the flag, and it clears it so that a later run can
        // start.
        if (!predicate && stopped_) {
          stopped_ = false;
          return false;
        }
        const Instant now = clock_->now();
        task = tasks_->schedule.takeDue(now);
        if (task) break;
        // Tested after taking a task, so one due exactly at the deadline still runs.
        if (deadline && now >= *deadline) return false;
        std::optional<Instant> wake = tasks_->schedule.nextDue();
        // The earlier of the two counts: a task due at 30 with a deadline of 20 wakes the loop at
        // 20.
        if (deadline) wake = wake ? std::min(*wake, *deadline) : *deadline;
        if (wake && clock_->realTime()) {
          tasks_->changed.wait_until(guard, *wake);
        } else {
          // Nothing is pending, or time is virtual and a timed sleep would mean nothing; only a
          // signal can end this wait.
          tasks_->changed.wait(guard);
        }
      }
    }
    internal::run_task(*task, kRunLoopMainQueueTarget);
  }
}

std::shared_ptr<RunLoopMainQueue> install_console_main_queue() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // New threads inherit the mask, and sigwait needs its signals blocked, so this comes before the
  // thread is started.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  auto queue = std::make_shared<RunLoopMainQueue>();
  install_main_queue(queue);
  // Detached: it lives as long as the program, which may end while it waits.
  std::thread([signals, queue] {
    int signal = 0;
    sigwait(&signals, &signal);
    queue->stop();
  }).detach();
  return queue;
}

}  // namespace platform::dispatch
