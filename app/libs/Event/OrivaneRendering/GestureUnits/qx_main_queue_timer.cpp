#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_main_queue_timer.h"

#include <algorithm>
#include <chrono>

namespace app::event_rendering {

using platform::dispatch::Duration;
using platform::dispatch::Instant;

struct QXMainQueueTimer::State {
  std::shared_ptr<platform::dispatch::MainQueue> queue;
  std::shared_ptr<platform::dispatch::DispatchClock> clock;
  Duration interval;
  Fired fired;
  Instant next;
  bool valid = true;
  platform::dispatch::Cancellable pending;
};

std::unique_ptr<QXMainQueueTimer> QXMainQueueTimer::scheduledTimer(
    std::shared_ptr<platform::dispatch::MainQueue> queue, std::shared_ptr<platform::dispatch::DispatchClock> clock,
    double intervalSeconds, Fired fired) {
  auto state = std::make_shared<State>();
  state->queue = std::move(queue);
  state->clock = std::move(clock);
  state->interval = std::max<Duration>(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(intervalSeconds)),
                                       std::chrono::microseconds(100));
  state->fired = std::move(fired);
  state->next = state->clock->now() + state->interval;
  schedule(state);
  return std::unique_ptr<QXMainQueueTimer>(new QXMainQueueTimer(std::move(state)));
}

void QXMainQueueTimer::schedule(const std::shared_ptr<State>& state) {
  const auto delay = std::max<Duration>(state->next - state->clock->now(), Duration::zero());
  // The waiting task holds the state weakly: the state holds the queue, so a strong hold would
  // keep both (and what the callback holds) alive for as long as a cancelled task waits there.
  state->pending = state->queue->postAfter(delay, [weak = std::weak_ptr<State>(state)] {
    const auto state = weak.lock();
    if (!state || !state->valid) return;
    const auto fireDate = state->next;
    const auto now = state->clock->now();
    do {
      state->next += state->interval;
    } while (state->next <= now);
    // Scheduled before the call, so a firing that invalidates its timer stops the next one too.
    schedule(state);
    state->fired(fireDate);
  });
}

QXMainQueueTimer::~QXMainQueueTimer() { invalidate(); }

void QXMainQueueTimer::fire() {
  if (state_->valid) state_->fired(state_->clock->now());
}

void QXMainQueueTimer::invalidate() {
  state_->valid = false;
  state_->pending.cancel();
}

bool QXMainQueueTimer::isValid() const { return state_->valid; }

}  // namespace app::event_rendering
