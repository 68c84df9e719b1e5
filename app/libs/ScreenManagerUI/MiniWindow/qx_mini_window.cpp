/*
 * Turns a plain widget into a floating panel and translates between Qt's top-left window geometry
 * and the bottom-left frames that callers use. The constructor sets flags and level before the
 * window is shown; showing it then applies the stickiness, which needs a live window.
 */
#include "app/libs/ScreenManagerUI/MiniWindow/qx_mini_window.h"

#include <QMouseEvent>

#include "app/libs/ScreenManagerUI/Orivane/qx_screen_window_controller.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_window_level.h"
#include "app/libs/ScreenManagerUI/qx_screen_selection.h"

namespace app::screen_manager_ui {

QXMiniWindow::QXMiniWindow(QRect contentRect) {
  // A panel that never activates the application: a tool window shown without activation.
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
  // A default QRect is null, so a panel built without arguments leaves its geometry to be set
  // later.
  if (!contentRect.isNull()) setGeometry(contentRect);
  QXSetWindowLevel(*this, kQXMiniWindowLevel);
}

void QXMiniWindow::setIgnoresMouseEvents(bool ignores) {
  if (ignores == ignoresMouseEvents_) return;
  ignoresMouseEvents_ = ignores;
  if (const auto native = QXNativeWindow(*this)) QXRegionWindowState().setClickThrough(native, ignores);
}

int QXMiniWindow::level() const { return QXWindowLevel(*this); }

void QXMiniWindow::setLevel(int level) { QXSetWindowLevel(*this, level); }

framework::foundation::CGRect QXMiniWindow::frame() const {
  const QRect g = geometry();
  return QXFlipRectOnPrimaryScreen({{double(g.x()), double(g.y())}, {double(g.width()), double(g.height())}});
}

// The origin is the bottom-left corner while move() takes the top-left, so the current height
// enters the conversion: on a primary screen 1000 high, origin y 100 and height 200 give a top of
// 700.
void QXMiniWindow::setFrameOrigin(framework::foundation::CGPoint origin) {
  const auto current = frame();
  move(QXWindowGeometryForScreenFrame({origin, current.size}).topLeft());
}

void QXMiniWindow::setVisible(bool visible) {
  QWidget::setVisible(visible);
  // Every workspace, once the live window exists.
  if (visible) QXApplyStickyAbove(*this);
}

// Accepting the press keeps it from going further. The panel also gets presses that its child
// widgets leave unhandled.
void QXMiniWindow::mousePressEvent(QMouseEvent* event) {
  dragStartGlobal_ = event->globalPosition().toPoint();
  dragStartPosition_ = pos();
  event->accept();
}

void QXMiniWindow::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  // Measured from the press, not from the previous move, so skipped moves leave no error: pressed
  // at (100, 100) with the panel at (40, 40), a cursor at (115, 95) puts the panel at (55, 35).
  move(dragStartPosition_ + (event->globalPosition().toPoint() - dragStartGlobal_));
  event->accept();
}

}  // namespace app::screen_manager_ui
