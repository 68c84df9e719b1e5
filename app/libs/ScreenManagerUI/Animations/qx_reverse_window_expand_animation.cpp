/*
 * Grows the reverse window from its current frame to one that fits the content size and the title
 * band. The start fixes both frames, and each step resizes the window first and then places the
 * hosted view by the content view's size.
 */
#include "app/libs/ScreenManagerUI/Animations/qx_reverse_window_expand_animation.h"

#include <cmath>

#include "app/libs/ScreenManagerUI/ReverseWindow/qx_reverse_window.h"

namespace app::screen_manager_ui {

QXReverseWindowExpandAnimation::QXReverseWindowExpandAnimation() { setDuration(kDuration); }

void QXReverseWindowExpandAnimation::startAnimation() {
  if (const auto reverse = reverse_.lock(); reverse && reverse->window()) {
    source_ = reverse->windowFrame();
    const double width = contentSize_.width;
    const double height = contentSize_.height + kQXReverseBandHeight;
    // Keeps the centre and the top edge. From {100, 100, 600, 400} with content 301 × 200 and a
    // 38-point band, x is ceil(100 + 300 − 150.5) = 250 and y is 500 − 238 = 262.
    destination_ = {{std::ceil(source_.origin.x + source_.size.width * 0.5 - width * 0.5),
                     source_.origin.y + source_.size.height - height},
                    {width, height}};
  }
  QXAnimation::startAnimation();
}

void QXReverseWindowExpandAnimation::setCurrentProgress(double t) {
  QXAnimation::setCurrentProgress(t);
  const auto reverse = reverse_.lock();
  if (!reverse || !reverse->window()) return;
  reverse->setWindowFrame(QXInterpolateRect(source_, destination_, t));
  const auto& root = reverse->rootViewContoller();
  if (QWidget* view = root ? root->view() : nullptr; view && reverse->contentView()) {
    // Bottom-left y = 0 is the content view's bottom edge.
    const int x = int(std::ceil(reverse->contentView()->width() * 0.5 - 0.5 * view->width()));
    // Qt's y runs downwards, so this rests the view on the bottom edge. While the content view is
    // still shorter than the hosted view, y is negative and the view's top is cut off.
    view->move(x, reverse->contentView()->height() - view->height());
  }
  reverse->window()->update();
}

}  // namespace app::screen_manager_ui
