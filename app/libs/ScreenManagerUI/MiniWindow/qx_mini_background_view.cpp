#include "app/libs/ScreenManagerUI/MiniWindow/qx_mini_background_view.h"

#include <QPainter>
#include <QPainterPath>

#include "app/libs/ScreenManagerUI/MiniWindow/qx_mini_colors.h"

namespace app::screen_manager_ui {
namespace {

// A rectangle given bottom-left inside a view `height` high, as the painter's top-left one.
QRectF flipped(QRectF r, double height) { return {r.x(), height - r.y() - r.height(), r.width(), r.height()}; }

}  // namespace

QXMiniBackgroundView::QXMiniBackgroundView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
}

void QXMiniBackgroundView::paintEvent(QPaintEvent*) {
  const double w = width();
  const double h = height();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath plate;
  plate.addRoundedRect(flipped({1, 1, w - 2, h - 2}, h), 5, 5);
  painter.setPen(QPen(QXMiniCalibratedWhite(0.1, 1), 2));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(plate);
  painter.fillPath(plate, QXMiniCalibratedWhite(0.15, 0.9));
  painter.setClipPath(plate);
  // Shifted one point down, only its top and sides fall inside the clip.
  QPainterPath rim;
  rim.addRoundedRect(flipped({1, -1, w - 2, h}, h), 5, 5);
  painter.setPen(QPen(QXMiniCalibratedWhite(0.33, 1), 1));
  painter.drawPath(rim);
}

}  // namespace app::screen_manager_ui
