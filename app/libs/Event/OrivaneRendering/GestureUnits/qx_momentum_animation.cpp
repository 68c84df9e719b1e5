/*
 * Computes the decaying scroll steps of a pan's tail on top of the base class's timer. Call
 * resetWithVelocity before startAnimation, since it sets the duration and start values but starts
 * nothing. Each timer firing then reaches setCurrentProgress, which hands the delegate a step.
 */
#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_momentum_animation.h"

#include <algorithm>
#include <cmath>

namespace app::event_rendering {

void QXMomentumAnimation::resetWithVelocity(framework::foundation::CGPoint v) {
  if (isAnimating()) stopAnimation();
  // The base version is called by name, because the override would post a step from the old
  // velocity.
  QXSimpleAnimation::setCurrentProgress(0);
  const double speed = std::max(std::fabs(v.x), std::fabs(v.y));
  const double tau = decayTimeConstant_;
  const double duration = tau * std::log(2 * speed / 60);
  // Not-a-number speeds fail the comparison and give no tail.
  setDuration(duration > 0.05 ? duration : 0);
  initialVelocity_ = v;
  previousOffset_ = {-v.x * tau, -v.y * tau};
}

void QXMomentumAnimation::setCurrentProgress(float progress) {
  QXSimpleAnimation::setCurrentProgress(progress);
  const double t = duration() * progress;
  const double decay = std::exp(-t / decayTimeConstant_);
  const framework::foundation::CGPoint offset{-initialVelocity_.x * decayTimeConstant_ * decay,
                                              -initialVelocity_.y * decayTimeConstant_ * decay};
  const framework::foundation::CGPoint step{std::round(offset.x - previousOffset_.x),
                                            std::round(offset.y - previousOffset_.y)};
  if (step.x == 0 && step.y == 0) return;
  if (momentumDelegate_ != nullptr) momentumDelegate_->animationDidScrollBy(*this, step);
  // Only the rounded step is added: a change of 2.4 reports 2 and leaves 0.4 for the next frame.
  previousOffset_.x += step.x;
  previousOffset_.y += step.y;
}

}  // namespace app::event_rendering
