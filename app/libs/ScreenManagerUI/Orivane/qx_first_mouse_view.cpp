/*
 * Paints two rounded shapes: a container's optional fill and border, as last given to
 * setBackground, and a fixed light patch.
 */
#include "app/libs/ScreenManagerUI/Orivane/qx_first_mouse_view.h"

#include <QPainter>
#include <QPainterPath>

namespace app::screen_manager_ui {

// Tracking delivers pointer moves even with no button held.
QXFirstMouseView::QXFirstMouseView(QWidget* parent) : QWidget(parent) { setMouseTracking(true); }

void QXFirstMouseView::setBackground(QColor fill, double cornerRadius, QColor border, double borderWidth) {
  fill_ = fill;
  cornerRadius_ = cornerRadius;
  border_ = border;
  borderWidth_ = borderWidth;
  update();
}

void QXFirstMouseView::paintEvent(QPaintEvent*) {
  // A default QColor is invalid, so a view whose background was never set paints nothing.
  if (!fill_.isValid() && !border_.isValid()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A stroke is centred on its path, so the box shrinks by half the border: a width of 2 insets it
  // by 1, and the stroke's outer edge meets the widget's edge instead of being clipped.
  const double inset = borderWidth_ / 2;
  const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  QPainterPath path;
  path.addRoundedRect(box, cornerRadius_, cornerRadius_);
  if (fill_.isValid()) painter.fillPath(path, fill_);
  if (border_.isValid() && borderWidth_ > 0) painter.strokePath(path, QPen(border_, borderWidth_));
}

void QXHighlightView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 6, 6);
  painter.fillPath(path, QColor::fromRgbF(0.9f, 0.9f, 0.9f));
}

}  // namespace app::screen_manager_ui
