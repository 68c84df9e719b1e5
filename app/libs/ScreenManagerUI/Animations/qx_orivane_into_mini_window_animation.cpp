/*
 * Computes a start and an end rectangle when the run starts, then moves the region's displayed
 * frame between them as the mini window's panel fades in. The base class's timer calls the virtual
 * setCurrentProgress, which draws the step and, at exactly 1, also closes the region and runs the
 * completion. Region and mini window are held weakly and locked anew in each call, so either may
 * vanish during the run.
 */
#include "app/libs/ScreenManagerUI/Animations/qx_orivane_into_mini_window_animation.h"

#include "app/libs/ScreenManagerUI/Animations/qx_animation.h"
#include "app/libs/ScreenManagerUI/Animations/qx_animation_windows.h"
#include "app/libs/ScreenManagerUI/MiniWindow/qx_mini_window_controller.h"

namespace app::screen_manager_ui {

QXOrivaneIntoMiniWindowAnimation::QXOrivaneIntoMiniWindowAnimation() {
  setAnimationBlockingMode(QXAnimationBlockingMode::NonBlocking);
  setAnimationCurve(QXAnimationCurve::Linear);
}

void QXOrivaneIntoMiniWindowAnimation::startAnimation() {
  const auto orivane = orivane_.lock();
  if (orivane) start_ = orivane->selectionFrame();
  const auto mini = mini_.lock();
  if (mini && mini->miniWindow() && mini->selectionView() && orivane && orivane->window()) {
    // The miniature's rectangle in the region window's coordinates.
    const auto panel = mini->miniWindow()->frame();
    // Both frames are global and bottom-left, so their difference is the panel's offset inside the
    // region window.
    const auto region = QXWindowFrame(*orivane->window());
    const QWidget& miniature = *mini->selectionView();
    const QPoint topLeft = miniature.mapTo(mini->miniWindow(), QPoint(0, 0));
    // Turns the miniature's top-down y into its distance from the panel's bottom edge: in a panel
    // 200 high, a miniature 150 high at y 30 gives 200 − 30 − 150 = 20.
    const double miniatureY = mini->miniWindow()->height() - topLeft.y() - miniature.height();
    end_ = {{panel.origin.x - region.origin.x + topLeft.x(), panel.origin.y - region.origin.y + miniatureY},
            {double(miniature.width()), double(miniature.height())}};
    mini->selectionView()->setEdit(false);
    mini->miniWindow()->setAlphaValue(0);
    setDuration(kDurationWithMiniWindow);
  } else {
    setDuration(kDurationWithoutMiniWindow);
    // With equal ends every interpolated frame is the start frame, so only the alphas change.
    end_ = start_;
  }
  // Comes after both branches so that Shift overrides either duration.
  if (QXAnimationShiftHeld()) setDuration(kQXShiftAnimationDuration);
  if (QXSelectionView* view = orivane ? orivane->selectionView() : nullptr) {
    view->setToolbarAlpha(0);
    view->setKnobsAlpha(0);
  }
  QXFrameAnimation::startAnimation();
}

void QXOrivaneIntoMiniWindowAnimation::setCurrentProgress(double p) { minimizeSetCurrentProgress(p); }

void QXOrivaneIntoMiniWindowAnimation::stopAnimation() { QXFrameAnimation::stopAnimation(); }

void QXOrivaneIntoMiniWindowAnimation::animateInSetCurrentProgress(double p) { animateSetCurrentProgress(1 - p); }

void QXOrivaneIntoMiniWindowAnimation::animateSetCurrentProgress(double p) {
  QXFrameAnimation::setCurrentProgress(p);
  current_ = QXInterpolateRect(start_, end_, p);
  if (const auto orivane = orivane_.lock()) {
    if (QXSelectionView* view = orivane->selectionView()) view->setMaskAlpha(1 - p);
    orivane->setDisplaySelectionFrame(current_);
  }
  if (const auto mini = mini_.lock(); mini && mini->miniWindow()) mini->miniWindow()->setAlphaValue(p);
}

void QXOrivaneIntoMiniWindowAnimation::minimizeSetCurrentProgress(double p) {
  animateSetCurrentProgress(p);
  // An exact comparison is enough, as the base class passes a literal 1.0 in its last step.
  if (p != 1.0) return;
  if (const auto orivane = orivane_.lock()) {
    // The region closes first, so the resets below don't show on screen; they leave the view at
    // its stored frame with mask and toolbar opaque for the next showing.
    orivane->close();
    orivane->setDisplaySelectionFrame(orivane->selectionFrame());
    if (QXSelectionView* view = orivane->selectionView()) {
      view->setMaskAlpha(1);
      view->setToolbarAlpha(1);
    }
  }
  // The base class still counts the run as active here, so isAnimating() is true and a
  // startAnimation call on this object from the block does nothing.
  if (completionBlock_) completionBlock_();
}

}  // namespace app::screen_manager_ui
