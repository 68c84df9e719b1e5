/*
 * Paints the rounded, translucent background of a window and moves that window as the pointer
 * drags on it. The colour and radius setters drop the composed picture and ask for a repaint, and
 * the next paintEvent composes it anew. A drag runs from press through moves to release and shares
 * moving_ and the two positions saved at the press.
 */
#include "app/libs/ServerBoardingUI_v2/SplashWindow/qx_splash_content_view.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPaintEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <cmath>

#include "app/libs/InterfaceHelpers/qx_appearance_mac.h"
#include "app/libs/ServerBoardingUI_v2/SplashWindow/qx_splash_autoresizing.h"

namespace app::server_boarding {

using framework::foundation::QXLogLevel;

QXSplashContentView::QXSplashContentView(QWidget* parent, framework::foundation::QXLogSink logSink)
    : QWidget(parent),
      log_(std::move(logSink)),
      backgroundColor_(interface_helpers::QXAppearanceMac::defaultGrayColor()) {
  setObjectName(QStringLiteral("contentView"));
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
  setFocusPolicy(Qt::StrongFocus);
}

void QXSplashContentView::setCornerRadius(double radius) {
  cornerRadius_ = radius;
  background_.invalidate();
  update();
}

void QXSplashContentView::setBackgroundColor(std::optional<QColor> color) {
  backgroundColor_ = std::move(color);
  background_.invalidate();
  update();
}

void QXSplashContentView::paintEvent(QPaintEvent* event) {
  if (!backgroundColor_) {
    QPainter painter(this);
    // Source writes the transparent pixels over whatever an earlier paint left; with SourceOver
    // they would change nothing.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    log_.assertion("_backgroundColor", "_backgroundColor is nil");
    return;
  }
  // Source: the window is translucent, so the part is replaced, corners included.
  background_.paint(*this, event->rect(), QPainter::CompositionMode_Source, [this](QPainter& painter, const QRectF& bounds) {
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(bounds, cornerRadius_, cornerRadius_);
    painter.fillPath(shape, *backgroundColor_);
  });
}

void QXSplashContentView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  QXLayoutFillingChildren(*this);
}

void QXSplashContentView::mousePressEvent(QMouseEvent* event) {
  log_.write(QXLogLevel::Info, "");
  moving_ = true;
  windowOriginAtMouseDown_ = window()->pos();
  mouseDownLocation_ = event->globalPosition();
}

void QXSplashContentView::mouseMoveEvent(QMouseEvent* event) {
  if (moving_) dragTo(event->globalPosition());
}

void QXSplashContentView::mouseReleaseEvent(QMouseEvent* event) {
  if (!moving_) return;
  // The release may come at a point that no move event reported.
  dragTo(event->globalPosition());
  moving_ = false;
}

void QXSplashContentView::dragTo(const QPointF& global) {
  // Measured from the press and not from the previous event, so rounding errors don't add up. With
  // the window at (100, 50) and a press at (300, 200), a pointer at (310.6, 195.2) gives (10.6,
  // −4.8), rounded to (11, −5), and the window goes to (111, 45).
  const QPointF diff = global - mouseDownLocation_;
  window()->move(windowOriginAtMouseDown_ +
                 QPoint(static_cast<int>(std::lround(diff.x())), static_cast<int>(std::lround(diff.y()))));
}

}  // namespace app::server_boarding
