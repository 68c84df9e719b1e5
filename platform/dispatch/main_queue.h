// The main queue: tasks that must run on the program's main thread, one at a time, in the order
// they were posted. Three backends implement it: the manual queue that a test drains on a virtual
// clock, the run loop of programs without a toolkit, and the application's toolkit queue. Every
// method may be called from any thread.
#pragma once

#include <functional>
#include <memory>

#include "platform/dispatch/cancellable.h"
#include "platform/dispatch/clock.h"

namespace platform::dispatch {

class MainQueue {
 public:
  using Task = std::function<void()>;

  virtual ~MainQueue() = default;

  virtual void post(Task task) = 0;
  // Runs `task` once `delay` has passed, unless cancelled before.
  virtual Cancellable postAfter(Duration delay, Task task) = 0;
  // Runs `task` every `interval` (a run due one interval after the last was due; missed runs are
  // not piled up; under a millisecond counts as one) until the registration is cancelled or
  // released, which a run may do to its own timer. The default re-arms a delayed task at each run;
  // a backend with timers of its own keeps one for the whole life of the registration.
  virtual TimerRegistration scheduleRepeating(Duration interval, Task task);
  virtual bool isMainThread() const = 0;

  // On the main thread, from inside a task: runs the queue (and the toolkit's events) for
  // `interval`, so that a wait of the main thread keeps timers and posted tasks going; a zero
  // interval is one pass. False when this queue cannot be run so (the manual queue, which the test
  // drains, and any call off the main thread).
  virtual bool runFor(Duration interval);

  // On the main thread runs `task` at once; elsewhere posts it and waits until it has run (so the
  // main thread must be running its queue). An exception of the task reaches the caller.
  void runSync(const Task& task);
};

// The interval a main queue's repeating timer keeps: `interval`, or a millisecond when shorter.
Duration repeating_interval(Duration interval);

// The program's main queue: the installed one, or else a run loop whose main thread is the
// process's initial thread, made at the first call.
std::shared_ptr<MainQueue> main_queue();
// Installs the program's main queue (before any other thread asks for it); null uninstalls.
void install_main_queue(std::shared_ptr<MainQueue> queue);

}  // namespace platform::dispatch
