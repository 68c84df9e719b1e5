#include "app/libs/ServerInternalMenu/qx_debug_event_window.h"

#include <QtGui/QPainter>

#include <cmath>

#include <fmt/format.h>

namespace app::server_internal_menu {

void QXDebugEventView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(rect(), Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  // The backing scale as the painter meets it (a window's, or the image a view is rendered into).
  const QTransform toDevice = painter.deviceTransform();
  const double ratio = std::hypot(toDevice.m11(), toDevice.m12());
  const double p = 1.0 / (ratio > 0 ? ratio : 1.0);
  const double w = width();
  const double h = height();
  // The horizontal bar lies just above the middle line, as it would going upwards from it.
  painter.fillRect(QRectF(w / 2, 0, p, h), Qt::red);
  painter.fillRect(QRectF(0, h / 2 - p, w, p), Qt::red);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::red, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(QRectF(8, 8, w - 16, h - 16));
}

QXDebugEventWindow::QXDebugEventWindow() : contentView_(new QXDebugEventView(this)) {
  // Unmanaged by the window manager: on top, on every desktop, never focused or activated.
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput |
                 Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(kSide, kSide);
  contentView_->setGeometry(0, 0, kSide, kSide);
  contentView_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void QXDebugEventWindow::setIgnoresMouseEvents(bool ignores) {
  if (ignores == ignoresMouseEvents()) return;
  // A changed flag remaps the window; a shown marker stays shown.
  const bool shown = isVisible();
  setAttribute(Qt::WA_TransparentForMouseEvents, ignores);
  setWindowFlag(Qt::WindowTransparentForInput, ignores);
  if (shown) show();
}

void QXDebugEventWindow::setCenter(const QPoint& point) { move(point - QPoint(kSide / 2, kSide / 2)); }

std::string QXStringFromCGEventType(std::uint32_t type) {
  switch (type) {
    case 1: return "kCGEventLeftMouseDown";
    case 2: return "kCGEventLeftMouseUp";
    case 3: return "kCGEventRightMouseDown";
    case 4: return "kCGEventRightMouseUp";
    case 5: return "kCGEventMouseMoved";
    case 6: return "kCGEventLeftMouseDragged";
    case 7: return "kCGEventRightMouseDragged";
    case 10: return "kCGEventKeyDown";
    case 11: return "kCGEventKeyUp";
    case 12: return "kCGEventFlagsChanged";
    case 22: return "kCGEventScrollWheel";
    default: return fmt::format("[unknown:{}]", static_cast<int>(type));
  }
}

}  // namespace app::server_internal_menu
