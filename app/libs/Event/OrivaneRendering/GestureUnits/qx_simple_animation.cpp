/*
 * Drives progress from a repeating timer and tells the delegate how the run finished.
 * startAnimation asks the delegate before it makes a timer, each firing sets the progress through
 * a virtual call, and the firing that reaches the duration cancels the timer and reports the end.
 */
#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_simple_animation.h"

#include <chrono>

namespace app::event_rendering {

QXSimpleAnimation::QXSimpleAnimation(std::shared_ptr<platform::dispatch::MainQueue> queue,
                                     std::shared_ptr<platform::dispatch::DispatchClock> clock,
                                     framework::foundation::QXLogSink sink)
    : log_(std::move(sink)), queue_(std::move(queue)), clock_(std::move(clock)) {}

void QXSimpleAnimation::startAnimation() {
  if (animating_) log_.assertion("self.isAnimating == NO", "Cannot start an already in-progress animation.");
  if (delegate_ != nullptr && !delegate_->animationShouldStart(*this)) return;
  // A frame rate of 0 gives interval 0, which the timer raises to its 0.1 ms minimum.
  _startTimer(frameRate_ != 0 ? 1.0 / frameRate_ : 0.0);
}

void QXSimpleAnimation::_startTimer(double interval) {
  // Each run's firings carry its number, so one left over from a replaced run is told apart.
  const auto run = ++timerRun_;
  timer_ = QXMainQueueTimer::scheduledTimer(queue_, clock_, interval,
                                            [this, run](platform::dispatch::Instant fireDate) { _timerFired(run, fireDate); });
  startDate_ = clock_->now();
  animating_ = true;
}

void QXSimpleAnimation::_cancelTimer() {
  if (timer_) timer_->invalidate();
  timer_.reset();
  animating_ = false;
}

void QXSimpleAnimation::_timerFired(std::uint64_t run, platform::dispatch::Instant fireDate) {
  if (run != timerRun_ || !timer_) log_.assertion("timer == self.timer", "Fired upon by unexpected timer object.");
  const double elapsed = std::chrono::duration<double>(fireDate - startDate_).count();
  // Progress is not capped at 1: at 30 frames a second, a 0.05 s run gets about 0.67, then 1.33.
  setCurrentProgress(duration_ > 0 ? static_cast<float>(elapsed / duration_) : 1.0f);
  if (elapsed >= duration_) {
    // Cancelled before the delegate is told, so it sees isAnimating() false and can start a new
    // run from the callback.
    _cancelTimer();
    if (delegate_ != nullptr) delegate_->animationDidEnd(*this);
  }
}

void QXSimpleAnimation::stopAnimation() {
  // The delegate is told even if nothing was running, so callers that mind check isAnimating()
  // first.
  _cancelTimer();
  if (delegate_ != nullptr) delegate_->animationDidStop(*this);
}

}  // namespace app::event_rendering
