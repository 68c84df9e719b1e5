#include "app/libs/ServerBoardingUI_v2/SplashWindow/qx_splash_layer_view.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include "app/libs/ServerBoardingUI_v2/SplashWindow/qx_splash_autoresizing.h"

namespace app::server_boarding {

QXSplashLayerView::QXSplashLayerView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
}

void QXSplashLayerView::setLayerBackgroundColor(const QColor& color) {
  backgroundColor_ = color;
  update();
}

void QXSplashLayerView::setCornerRadius(double radius) {
  cornerRadius_ = radius;
  update();
}

void QXSplashLayerView::setContents(std::optional<QImage> contents) {
  contents_ = std::move(contents);
  update();
}

void QXSplashLayerView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
  painter.setClipPath(shape);
  painter.fillRect(rect(), backgroundColor_);
  if (contents_) painter.drawImage(QRectF(rect()), *contents_);
}

void QXSplashLayerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  QXLayoutFillingChildren(*this);
}

}  // namespace app::server_boarding
