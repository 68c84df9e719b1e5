/*
 * Runs the scrolling that goes on after the fingers lift. startWithVelocity sets up the timer and
 * keeps the callback; the timer then calls back into the animation methods, and each of them turns
 * its report into one scroll event through sendMomentum. With no callback held, those events are
 * dropped.
 */
#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_trackpad_helper.h"

namespace app::event_rendering {

_QXTrackpadHelper::_QXTrackpadHelper(std::shared_ptr<platform::dispatch::MainQueue> queue,
                                     std::shared_ptr<platform::dispatch::DispatchClock> clock)
    : momentumTimer_(std::move(queue), std::move(clock)) {
  momentumTimer_.setMomentumDelegate(this);
}

void _QXTrackpadHelper::startWithVelocity(framework::foundation::CGPoint velocity, double frameRate,
                                          QXMomentumCallback callback) {
  momentumTimer_.setFrameRate(frameRate != 0 ? static_cast<float>(frameRate) : 60.0f);
  momentumTimer_.resetWithVelocity(velocity);
  // Stored before the animation starts, so that the begin event already goes to the new tail's
  // callback. A velocity that gives a zero duration starts nothing.
  callback_ = std::move(callback);
  if (momentumTimer_.duration() != 0) momentumTimer_.startAnimation();
}

void _QXTrackpadHelper::stop() {
  // The timer stops first because the end event still needs the callback.
  momentumTimer_.stopAnimation();
  callback_ = nullptr;
}

void _QXTrackpadHelper::sendMomentum(framework::foundation::CGPoint step, std::int64_t phase) {
  const auto event = QXCreateTrackpadScrollEvent(0, phase, step.x, step.y);
  if (callback_) callback_(event);
}

bool _QXTrackpadHelper::animationShouldStart(QXSimpleAnimation&) {
  sendMomentum({0, 0}, kQXMomentumPhaseBegin);
  return true;
}

void _QXTrackpadHelper::animationDidScrollBy(QXMomentumAnimation&, framework::foundation::CGPoint step) {
  sendMomentum(step, kQXMomentumPhaseContinue);
}

void _QXTrackpadHelper::animationDidStop(QXSimpleAnimation&) { sendMomentum({0, 0}, kQXMomentumPhaseEnd); }
void _QXTrackpadHelper::animationDidEnd(QXSimpleAnimation&) { sendMomentum({0, 0}, kQXMomentumPhaseEnd); }

}  // namespace app::event_rendering
