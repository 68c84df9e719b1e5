/*
 * Gives the animations one-step changes to a window's opacity, stacking and keyboard focus, and
 * reads its frame in the bottom-left coordinates they compute in. The focus helper builds on the
 * ordering one, so a hidden window is shown and raised before it is activated.
 */
#include "app/libs/ScreenManagerUI/Animations/qx_animation_windows.h"

#include "app/libs/ScreenManagerUI/Orivane/qx_window_level.h"
#include "app/libs/ScreenManagerUI/qx_screen_selection.h"

namespace app::screen_manager_ui {

void QXSetWindowAlpha(QWidget* window, double alpha) {
  if (window) window->setWindowOpacity(alpha);
}

void QXOrderWindowFront(QWidget* window) {
  if (!window) return;
  if (!window->isVisible()) window->show();
  QXOrderFront(*window);
}

void QXMakeKeyAndOrderFront(QWidget* window) {
  if (!window) return;
  QXOrderWindowFront(window);
  window->activateWindow();
}

void QXForEachScreenPlaceholder(const QXWeakPlaceholders& placeholders, const std::function<void(QXOrivanePlaceholder&)>& apply) {
  for (const auto& weak : placeholders) {
    // The locked pointer keeps the placeholder alive while `apply` runs, even if that call closes
    // it.
    const auto placeholder = weak.lock();
    if (placeholder && placeholder->screen()) apply(*placeholder);
  }
}

framework::foundation::CGRect QXWindowFrame(const QWidget& window) {
  const QRect g = window.geometry();
  // Qt measures y downwards from the top, hence the flip.
  return QXFlipRectOnPrimaryScreen({{double(g.x()), double(g.y())}, {double(g.width()), double(g.height())}});
}

}  // namespace app::screen_manager_ui
