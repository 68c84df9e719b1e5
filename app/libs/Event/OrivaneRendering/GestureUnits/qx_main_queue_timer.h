// A repeating timer on the main queue, as the gesture units and their animations use one: it fires
// every interval from its start (a late firing does not shift the next ones; firings that fell due
// together are made once), hands each firing its scheduled fire date, and stops when invalidated
// or released. Main thread; a firing may invalidate or release its own timer.
#pragma once

#include <functional>
#include <memory>

#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"

namespace app::event_rendering {

class QXMainQueueTimer {
 public:
  using Fired = std::function<void(platform::dispatch::Instant fireDate)>;

  // An interval below 0.1 ms is taken as 0.1 ms.
  static std::unique_ptr<QXMainQueueTimer> scheduledTimer(std::shared_ptr<platform::dispatch::MainQueue> queue,
                                                          std::shared_ptr<platform::dispatch::DispatchClock> clock,
                                                          double intervalSeconds, Fired fired);
  ~QXMainQueueTimer();
  QXMainQueueTimer(const QXMainQueueTimer&) = delete;
  QXMainQueueTimer& operator=(const QXMainQueueTimer&) = delete;

  // Fires now, outside the schedule, with now as the fire date.
  void fire();
  void invalidate();
  bool isValid() const;

 private:
  struct State;
  explicit QXMainQueueTimer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static void schedule(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace app::event_rendering
