// The application's main queue on Qt: tasks are queued calls into the GUI thread's event loop,
// delayed tasks run from a single-shot timer started on that thread (at once when asked there
// outside a wait), and a repeating timer is one QTimer for its whole life, so a step costs no
// posted call and no new timer. Needs the QApplication to
// exist when it is made; tasks posted once it is gone, or once the queue is closed, are dropped.
// Posting is safe from any thread. Close it before the application object goes, so that no other
// thread's post can meet the object while it is destroyed; the main-thread check asks no Qt call,
// so the engine's threads never make Qt thread records that outlive Qt.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <shared_mutex>
#include <thread>

#include "platform/dispatch/main_queue.h"

namespace app::orivane {

class QtMainQueue final : public platform::dispatch::MainQueue {
 public:
  QtMainQueue();

  void post(Task task) override;
  platform::dispatch::Cancellable postAfter(platform::dispatch::Duration delay, Task task) override;
  platform::dispatch::TimerRegistration scheduleRepeating(platform::dispatch::Duration interval, Task task) override;
  bool isMainThread() const override;
  // A nested event loop on the GUI thread for the interval: timers (delayed tasks among them) and
  // the toolkit's events run, while tasks posted to the queue wait until the task that waits has
  // ended, as a serial queue runs them (one at a time, in order).
  bool runFor(platform::dispatch::Duration interval) override;
  // Drops every later task and stops the repeating timers; waits for a post under way.
  void close();

 private:
  // GUI thread only: the depth of runFor and the posted tasks held back meanwhile.
  struct Nesting {
    int depth = 0;
    bool draining = false;
    std::deque<Task> held;
  };
  static void drainHeld(Nesting& nesting);
  // Runs `start` (which makes a timer) on the GUI thread: at once when called there outside a
  // wait, else posted.
  void onGuiThread(Task start);

  const std::thread::id mainThread_;
  std::shared_ptr<Nesting> nesting_ = std::make_shared<Nesting>();
  mutable std::shared_mutex lock_;
  bool closed_ = false;
  // Read by the repeating timers' steps, which may outlive the queue object.
  std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace app::orivane
