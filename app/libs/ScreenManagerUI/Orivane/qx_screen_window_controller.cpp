/*
 * Keeps one top-level window behind a guarded pointer and turns the region's bottom-left
 * coordinates into Qt's top-left ones. The pointer clears itself when Qt destroys the window
 * first, so the destructor and the null checks stay valid after that.
 */
#include "app/libs/ScreenManagerUI/Orivane/qx_screen_window_controller.h"

#include <cmath>

#include "app/libs/ScreenManagerUI/qx_screen_selection.h"

namespace app::screen_manager_ui {

QXWindowController::~QXWindowController() { delete window_.data(); }

QWidget* QXWindowController::contentView() const { return window_; }

void QXWindowController::showWindow() {
  if (!window_) return;
  window_->show();
}

void QXWindowController::close() {
  if (window_) window_->close();
}

void QXWindowController::setWindow(QWidget* window) { window_ = window; }

// The y is flipped within the content's height: at height 100, y 0.5 gives row 99. Flooring rather
// than truncating keeps an x of -0.5 outside, at -1, instead of on column 0.
QWidget* QXScreenWindowController::hitTest(framework::foundation::CGPoint point) const {
  QWidget* content = contentView();
  if (!content) return nullptr;
  const QPoint local(int(std::floor(point.x)), int(std::floor(content->height() - point.y)));
  // childAt answers the deepest child, none where only the content itself is.
  return content->childAt(local);
}

QRect QXWindowGeometryForScreenFrame(const framework::foundation::CGRect& frame) {
  const auto flipped = QXFlipRectOnPrimaryScreen(frame);
  return QRect(int(std::lround(flipped.origin.x)), int(std::lround(flipped.origin.y)),
               int(std::lround(flipped.size.width)), int(std::lround(flipped.size.height)));
}

}  // namespace app::screen_manager_ui
