/*
 * Implements a blocking frame animation whose end is posted to a later turn.
 */
#include "app/libs/ScreenManagerUI/Animations/qx_animation.h"

namespace app::screen_manager_ui {

QXAnimation::QXAnimation() {
  setAnimationBlockingMode(QXAnimationBlockingMode::Blocking);
  setDuration(0.5);
}

void QXAnimation::startAnimation() {
  // Set before the base starts, overriding a subclass's own duration too.
  if (QXAnimationShiftHeld()) setDuration(kQXShiftAnimationDuration);
  QXFrameAnimation::startAnimation();
}

void QXAnimation::setCurrentProgress(double t) {
  QXFrameAnimation::setCurrentProgress(t);
  // Only exactly 1.0 schedules the end.
  if (t == 1.0) performOnLaterTurn([this] { theEnd(); });
}

void QXAnimation::theEnd() {
  if (completionBlock_) completionBlock_();
}

}  // namespace app::screen_manager_ui
