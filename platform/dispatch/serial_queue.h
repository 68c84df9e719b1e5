// A serial background queue: one named thread runs its tasks one at a time in the order they were
// queued, fed by a channel. Delayed tasks and repeating timers run on the same thread when they
// fall due on the queue's clock. Releasing the queue runs every task queued before, drops the
// timers and joins the thread. Every method may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dispatch/cancellable.h"
#include "platform/dispatch/clock.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/thread.h"

namespace platform::dispatch {

class SerialQueue {
 public:
  using Task = std::function<void()>;

  // The thread is named `label`; throws std::system_error when it cannot be started.
  explicit SerialQueue(std::string label, std::shared_ptr<DispatchClock> clock = system_dispatch_clock());
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void async(Task task);
  // Runs `task` on the queue and waits for it; an exception of the task reaches the caller.
  // Called from the queue's own thread it would wait forever: the process ends with a fatal
  // message naming the queue.
  void sync(const Task& task);
  // Runs `task` once `delay` has passed on the queue's clock, unless cancelled before.
  Cancellable asyncAfter(Duration delay, Task task);
  // Runs `task` every `interval` (missed runs are not piled up) until the registration is
  // released; throws std::invalid_argument unless the interval is positive.
  TimerRegistration scheduleRepeating(Duration interval, Task task);
  // Whether the caller runs on this queue's thread.
  bool isCurrent() const;

  const std::string& label() const { return label_; }

  struct Message;

 private:
  void send(Message message);

  std::string label_;
  std::shared_ptr<DispatchClock> clock_;
  sorvik_utils::channel::Sender<Message> inbox_;
  sorvik_utils::thread::JoinHandle<void> thread_;
  ClockWatch watch_;
};

}  // namespace platform::dispatch
