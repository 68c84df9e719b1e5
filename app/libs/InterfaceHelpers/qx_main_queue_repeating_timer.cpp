#include "app/libs/InterfaceHelpers/qx_main_queue_repeating_timer.h"

namespace app::interface_helpers {

struct QXMainQueueRepeatingTimer::State {
  std::shared_ptr<platform::dispatch::MainQueue> queue;
  platform::dispatch::Duration interval;
  std::function<void()> task;
  bool stopped = false;
  platform::dispatch::Cancellable pending;
};

QXMainQueueRepeatingTimer::QXMainQueueRepeatingTimer(std::shared_ptr<platform::dispatch::MainQueue> queue,
                                                     platform::dispatch::Duration interval, std::function<void()> task)
    : state_(std::make_shared<State>(State{std::move(queue), interval, std::move(task), false, {}})) {
  arm(state_);
}

QXMainQueueRepeatingTimer::~QXMainQueueRepeatingTimer() { invalidate(); }

void QXMainQueueRepeatingTimer::invalidate() {
  state_->stopped = true;
  state_->pending.cancel();
}

void QXMainQueueRepeatingTimer::arm(const std::shared_ptr<State>& state) {
  state->pending = state->queue->postAfter(state->interval, [weak = std::weak_ptr<State>(state)] {
    const auto held = weak.lock();
    if (!held || held->stopped) return;
    // The next step is due one interval after this one, whatever this one does.
    arm(held);
    const auto task = held->task;
    task();
  });
}

}  // namespace app::interface_helpers
