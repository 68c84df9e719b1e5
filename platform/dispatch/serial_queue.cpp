#include "platform/dispatch/serial_queue.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <variant>

#include <fmt/core.h>

#include "platform/dispatch/internal/schedule.h"
#include "platform/dispatch/internal/task_box.h"
#include "sorvik_utils/log.h"

namespace platform::dispatch {

namespace {

constexpr std::string_view kSerialQueueTarget = "platform::dispatch::serial_queue";

// The queue whose thread is the calling one; its address only identifies it.
thread_local const void* current_queue = nullptr;

}  // namespace

// The kinds are nested, not file-local: a member of a class a header declares must not have a
// file-local type once the file is compiled in a batch.
struct SerialQueue::Message {
  struct Run {
    SerialQueue::Task task;
  };
  struct AddTimer {
    Instant due;
    Duration repeat;
    SerialQueue::Task task;
    std::shared_ptr<std::atomic<bool>> cancelled;
  };
  struct Wake {};  // the virtual clock moved
  struct Stop {};
  std::variant<Run, AddTimer, Wake, Stop> kind;
};

namespace {

void serve(const void* queue, const std::shared_ptr<DispatchClock>& clock,
           const sorvik_utils::channel::Receiver<SerialQueue::Message>& inbox) {
  current_queue = queue;
  internal::Schedule timers;
  for (;;) {
    while (auto timer = timers.takeDue(clock->now())) internal::run_task(*timer, kSerialQueueTarget);
    const std::optional<Instant> due = timers.nextDue();
    std::optional<SerialQueue::Message> message;
    if (due && clock->realTime()) {
      auto received = inbox.recv_deadline(*due);
      if (!received) {
        if (received.error() == sorvik_utils::channel::RecvTimeoutError::Timeout) continue;
        return;
      }
      message = std::move(*received);
    } else {
      auto received = inbox.recv();
      if (!received) return;
      message = std::move(*received);
    }
    if (auto* run = std::get_if<SerialQueue::Message::Run>(&message->kind)) {
      internal::run_task(run->task, kSerialQueueTarget);
    } else if (auto* timer = std::get_if<SerialQueue::Message::AddTimer>(&message->kind)) {
      timers.add(timer->due, std::move(timer->task), timer->repeat, std::move(timer->cancelled));
    } else if (std::holds_alternative<SerialQueue::Message::Stop>(message->kind)) {
      // Only tasks can have been queued behind the stop (by tasks of this queue).
      while (auto rest = inbox.try_recv()) {
        if (auto* later = std::get_if<SerialQueue::Message::Run>(&rest->kind)) internal::run_task(later->task, kSerialQueueTarget);
      }
      return;
    }
  }
}

}  // namespace

SerialQueue::SerialQueue(std::string label, std::shared_ptr<DispatchClock> clock)
    : label_(std::move(label)), clock_(std::move(clock)) {
  auto [sender, receiver] = sorvik_utils::channel::unbounded<Message>();
  inbox_ = sender;
  if (!clock_->realTime()) {
    watch_ = clock_->watch([sender] { (void)sender.send(Message{Message::Wake{}}); });
  }
  thread_ = sorvik_utils::thread::spawn_named(label_, [queue = static_cast<const void*>(this), clock = clock_,
                                                        inbox = std::move(receiver)] { serve(queue, clock, inbox); });
}

SerialQueue::~SerialQueue() {
  watch_ = {};
  send(Message{Message::Stop{}});
  if (isCurrent()) {
    // The last owner let go from a task of the queue itself (a connection whose own queue saw it
    // end): the thread runs what was queued and ends after this task, on its own.
    sorvik_utils::log::debug(kSerialQueueTarget, "Serial queue \"{}\" released from its own thread; not waiting for it", label_);
    return;
  }
  if (thread_.joinable()) (void)thread_.join();
}

void SerialQueue::send(Message message) { (void)inbox_.send(std::move(message)); }

void SerialQueue::async(Task task) { send(Message{Message::Run{std::move(task)}}); }

void SerialQueue::sync(const Task& task) {
  if (isCurrent()) {
    const std::string text =
        fmt::format("sync onto the serial queue \"{}\" from its own thread would deadlock", label_);
    sorvik_utils::log::error(kSerialQueueTarget, "{}", text);
    std::fprintf(stderr, "fatal: %s\n", text.c_str());
    std::fflush(stderr);
    std::abort();
  }
  internal::post_and_wait([this](Task posted) { async(std::move(posted)); }, task);
}

Cancellable SerialQueue::asyncAfter(Duration delay, Task task) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  send(Message{Message::AddTimer{clock_->now() + std::max(delay, Duration::zero()), Duration::zero(), std::move(task), cancelled}});
  return Cancellable(std::move(cancelled));
}

TimerRegistration SerialQueue::scheduleRepeating(Duration interval, Task task) {
  if (interval <= Duration::zero()) throw std::invalid_argument("a repeating timer needs a positive interval");
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  send(Message{Message::AddTimer{clock_->now() + interval, interval, std::move(task), cancelled}});
  return TimerRegistration(Cancellable(std::move(cancelled)));
}

bool SerialQueue::isCurrent() const { return current_queue == this; }

}  // namespace platform::dispatch
