/*
 * Moves the displayed selection frame in a straight line from the region's stored frame to the
 * destination set by the caller. The base class's timer calls setCurrentProgress for each step;
 * the one at exactly 1 shows the destination and then runs the completion.
 */
#include "app/libs/ScreenManagerUI/Animations/qx_orivane_selection_animation.h"

#include "app/libs/ScreenManagerUI/Animations/qx_animation.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_region_log.h"
#include "framework/Foundation/qx_geometry.h"

namespace app::screen_manager_ui {
namespace {
constexpr std::string_view kSelectionAnimationSource = "libs/ScreenManagerUI/Animations/QXOrivaneSelectionAnimation";
}

QXOrivaneSelectionAnimation::QXOrivaneSelectionAnimation() {
  setAnimationBlockingMode(QXAnimationBlockingMode::NonBlocking);
  setAnimationCurve(QXAnimationCurve::EaseIn);
}

void QXOrivaneSelectionAnimation::startAnimation() {
  // Shift is read once here, so pressing or releasing it later doesn't change the pace.
  setDuration(QXAnimationShiftHeld() ? kQXShiftAnimationDuration : kDuration);
  if (const auto orivane = orivane_.lock()) start_ = orivane->selectionFrame();
  QXRegionSourceLog(framework::foundation::QXLogLevel::Info, kSelectionAnimationSource, __LINE__,
                    "_startFrame: " + framework::foundation::QXStringFromRect(start_));
  QXFrameAnimation::startAnimation();
}

void QXOrivaneSelectionAnimation::setCurrentProgress(double t) {
  QXFrameAnimation::setCurrentProgress(t);
  // Uses the raw progress, so the ease-in curve set in the constructor has no effect on the
  // frames.
  current_ = QXInterpolateRect(start_, destination_, t);
  QXRegionSourceLog(framework::foundation::QXLogLevel::Info, kSelectionAnimationSource, __LINE__,
                    "_currentFrame: " + framework::foundation::QXStringFromRect(current_));
  if (const auto orivane = orivane_.lock()) orivane->setDisplaySelectionFrame(current_);
  if (t == 1.0) theEnd();
}

void QXOrivaneSelectionAnimation::theEnd() {
  // Runs even when the region is gone. The base class ends the run only after this returns, so the
  // block can't restart this same animation.
  if (completionBlock_) completionBlock_();
}

}  // namespace app::screen_manager_ui
