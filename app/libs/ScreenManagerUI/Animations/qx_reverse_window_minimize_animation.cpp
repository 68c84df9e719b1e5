/*
 * Shrinks the reverse window in a straight line from the frame it has at the start to the
 * destination, which must be set beforehand. Without a controller or window the run still takes
 * its steps but moves nothing.
 */
#include "app/libs/ScreenManagerUI/Animations/qx_reverse_window_minimize_animation.h"

namespace app::screen_manager_ui {

QXReverseWindowMinimizeAnimation::QXReverseWindowMinimizeAnimation() { setDuration(kDuration); }

void QXReverseWindowMinimizeAnimation::startAnimation() {
  if (const auto reverse = reverse_.lock(); reverse && reverse->window()) source_ = reverse->windowFrame();
  QXAnimation::startAnimation();
}

void QXReverseWindowMinimizeAnimation::setCurrentProgress(double t) {
  QXAnimation::setCurrentProgress(t);
  const auto reverse = reverse_.lock();
  if (!reverse || !reverse->window()) return;
  reverse->setWindowFrame(QXInterpolateRect(source_, destination_, t));
  reverse->window()->update();
}

}  // namespace app::screen_manager_ui
