/*
 * Fades the region and its on-screen placeholders in while the reverse window fades out by the
 * same amount. The start puts the incoming windows in front at zero opacity, the steps change
 * opacities only, and the end moves the keyboard before closing the reverse window.
 */
#include "app/libs/ScreenManagerUI/Animations/qx_reverse_window_in_orivane_animation.h"

#include "app/libs/ScreenManagerUI/Animations/qx_animation_windows.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_region_log.h"

namespace app::screen_manager_ui {
namespace {
constexpr std::string_view kInOrivaneSource = "libs/ScreenManagerUI/Animations/QXReverseWindowInOrivaneAnimation";
}

QXReverseWindowInOrivaneAnimation::QXReverseWindowInOrivaneAnimation() { setDuration(kDuration); }

void QXReverseWindowInOrivaneAnimation::startAnimation() {
  QXRegionSourceLog(framework::foundation::QXLogLevel::Info, kInOrivaneSource, __LINE__, "");
  if (const auto orivane = orivane_.lock()) {
    // Opacity goes to zero before the window is shown, so it doesn't flash; the placeholders below
    // follow the same order.
    QXSetWindowAlpha(orivane->window(), 0);
    QXOrderWindowFront(orivane->window());
  }
  QXForEachScreenPlaceholder(placeholders_, [](QXOrivanePlaceholder& p) {
    QXSetWindowAlpha(p.window(), 0);
    QXOrderWindowFront(p.window());
  });
  QXAnimation::startAnimation();
}

void QXReverseWindowInOrivaneAnimation::setCurrentProgress(double t) {
  // The two opacities add up to 1: at t = 0.25 the region is at 0.25 and the reverse window at
  // 0.75.
  if (const auto orivane = orivane_.lock()) QXSetWindowAlpha(orivane->window(), t);
  if (const auto reverse = reverse_.lock()) QXSetWindowAlpha(reverse->window(), 1 - t);
  QXForEachScreenPlaceholder(placeholders_, [t](QXOrivanePlaceholder& p) { QXSetWindowAlpha(p.window(), t); });
  QXAnimation::setCurrentProgress(t);
}

void QXReverseWindowInOrivaneAnimation::theEnd() {
  QXRegionSourceLog(framework::foundation::QXLogLevel::Info, kInOrivaneSource, __LINE__, "");
  // The region is activated while the reverse window is still open, so the keyboard passes
  // straight from one to the other.
  if (const auto orivane = orivane_.lock()) QXMakeKeyAndOrderFront(orivane->window());
  if (const auto reverse = reverse_.lock()) reverse->close();
  QXAnimation::theEnd();
}

}  // namespace app::screen_manager_ui
