/*
 * Creates timers on a serial queue and controls how long they live. scheduledTimerOnQueue fills a
 * description, runs QXTimerThreadHelper::create through the queue and returns the timer made
 * there. The scheduled closure shares ownership of the timer, which keeps its registration and
 * target until invalidate; a one-shot timer calls that itself after firing. lock_ guards this
 * state and isn't held while the selector runs, so the selector may invalidate its own timer.
 */
#include "framework/Foundation/qx_timer_thread.h"

#include <chrono>

namespace framework::foundation {

QXTimer::QXTimer(double interval, std::shared_ptr<void> target, QXTimerSelector selector,
                 std::optional<std::any> userInfo, bool repeats)
    : interval_(interval),
      repeats_(repeats),
      userInfo_(std::move(userInfo)),
      selector_(std::move(selector)),
      target_(std::move(target)) {}

bool QXTimer::isValid() const {
  std::lock_guard held(lock_);
  return valid_;
}

void QXTimer::invalidate() {
  // Both are moved into locals outside the locked block, so they are destroyed after lock_ is
  // released and a destructor may call back into the timer.
  platform::dispatch::TimerRegistration registration;
  std::shared_ptr<void> target;
  {
    std::lock_guard held(lock_);
    valid_ = false;
    registration = std::move(registration_);
    target = std::move(target_);
  }
}

void QXTimer::fire() {
  if (!isValid()) return;
  if (selector_) selector_(*this);
  // A one-shot timer is still valid inside its selector and ends only afterwards.
  if (!repeats_) invalidate();
}

void QXTimer::setRegistration(platform::dispatch::TimerRegistration registration) {
  std::lock_guard held(lock_);
  // The timer may already be invalidated when its registration arrives; the registration is then
  // dropped, not stored.
  if (valid_) registration_ = std::move(registration);
}

void QXTimerThreadHelper::create(const QXTimerDescription& description, platform::dispatch::SerialQueue& queue) {
  auto timer = std::make_shared<QXTimer>(description.timeInterval, description.target, description.selector,
                                         description.userInfo, description.repeats);
  const auto interval = std::chrono::duration_cast<platform::dispatch::Duration>(
      std::chrono::duration<double>(description.timeInterval > 0 ? description.timeInterval : 0.0));
  // The queue keeps the timer, as a run loop keeps its timers, until it is invalidated or has fired.
  auto fire = [timer] { timer->fire(); };
  // A zero, negative or NaN interval is 0 here and goes to asyncAfter, even for a repeating timer.
  if (description.repeats && interval > platform::dispatch::Duration::zero()) {
    timer->setRegistration(queue.scheduleRepeating(interval, fire));
  } else {
    timer->setRegistration(platform::dispatch::TimerRegistration(queue.asyncAfter(interval, fire)));
  }
  timer_ = std::move(timer);
}

std::shared_ptr<QXTimer> scheduledTimerOnQueue(double seconds, std::shared_ptr<void> target, QXTimerSelector selector,
                                               std::optional<std::any> userInfo, bool repeats,
                                               platform::dispatch::SerialQueue* queue, QXLogSink sink) {
  const QXLogWriter log(std::move(sink));
  if (!target) log.assertion("aTarget", "aTarget is nil");
  if (!selector) log.assertion("aSelector", "");
  if (queue == nullptr) {
    log.assertion("aThread", "");
    return nullptr;
  }
  QXTimerDescription description{seconds, std::move(target), std::move(selector), std::move(userInfo), repeats};
  QXTimerThreadHelper helper;
  // The closure borrows locals by reference, so it relies on sync returning only after it has run.
  queue->sync([&] { helper.create(description, *queue); });
  return helper.timer();
}

}  // namespace framework::foundation
