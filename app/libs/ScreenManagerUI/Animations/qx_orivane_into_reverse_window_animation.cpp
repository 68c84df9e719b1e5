/*
 * Folds the region's selection frame up to the toolbar's height while the region fades, and hands
 * over to the reverse window lying on the toolbar. The start captures both frames before the base
 * class begins the run, each step derives the shown frame from them, and the end uses the captured
 * source to undo what the steps changed.
 */
#include "app/libs/ScreenManagerUI/Animations/qx_orivane_into_reverse_window_animation.h"

#include <cmath>

#include "app/libs/ScreenManagerUI/Animations/qx_animation_windows.h"

namespace app::screen_manager_ui {

QXOrivaneIntoReverseWindowAnimation::QXOrivaneIntoReverseWindowAnimation() { setDuration(kDuration); }

void QXOrivaneIntoReverseWindowAnimation::startAnimation() {
  const auto orivane = orivane_.lock();
  if (const auto reverse = reverse_.lock(); reverse && orivane) {
    // Placed and made transparent before it is shown, so the window never flashes at an old
    // position or at full opacity.
    reverse->setWindowFrame(orivane->toolbarFrame());
    QXSetWindowAlpha(reverse->window(), 0);
    QXOrderWindowFront(reverse->window());
  }
  if (QXSelectionView* view = orivane ? orivane->selectionView() : nullptr) {
    // The frame on display, not the region's stored one; theEnd puts this same frame back.
    source_ = view->selectionFrame();
    QWidget* toolbar = view->toolbarViewController().view();
    const QPoint topLeft = toolbar->mapTo(view, QPoint(0, 0));
    // Flipped from Qt's top-down y to bottom-left. The steps read only the height of this
    // rectangle.
    destination_ = {{double(topLeft.x()), double(view->height() - topLeft.y() - toolbar->height())},
                    {double(toolbar->width()), double(toolbar->height())}};
  }
  QXAnimation::startAnimation();
}

void QXOrivaneIntoReverseWindowAnimation::setCurrentProgress(double t) {
  // The reverse window doesn't fade in: it is opaque from the first step on, and the region fades
  // away around it.
  if (const auto reverse = reverse_.lock()) QXSetWindowAlpha(reverse->window(), 1);
  if (const auto orivane = orivane_.lock()) {
    QXSetWindowAlpha(orivane->window(), 1 - t);
    // The frame folds up under its top edge onto the toolbar.
    const double height = std::ceil(source_.size.height * (1 - t) + t * destination_.size.height);
    // Raising the origin by the height lost keeps the top edge still. From y 0 and height 600 to a
    // toolbar of 38, t = 0.5 gives height 319 and y 281, so the top stays at 600.
    orivane->setDisplaySelectionFrame(
        {{source_.origin.x, source_.origin.y + source_.size.height - height}, {source_.size.width, height}});
  }
  QXForEachScreenPlaceholder(placeholders_, [t](QXOrivanePlaceholder& p) { QXSetWindowAlpha(p.window(), 1 - t); });
  QXAnimation::setCurrentProgress(t);
}

void QXOrivaneIntoReverseWindowAnimation::theEnd() {
  if (const auto orivane = orivane_.lock()) {
    // Closing comes before the frame and opacity are restored, so the full-size region doesn't
    // reappear for a moment.
    orivane->close();
    orivane->setDisplaySelectionFrame(source_);
    QXSetWindowAlpha(orivane->window(), 1);
  }
  if (const auto reverse = reverse_.lock()) QXMakeKeyAndOrderFront(reverse->window());
  QXForEachScreenPlaceholder(placeholders_, [](QXOrivanePlaceholder& p) {
    p.close();
    QXSetWindowAlpha(p.window(), 1);
  });
  QXAnimation::theEnd();
}

}  // namespace app::screen_manager_ui
