#include "app/libs/ServerBoardingUI_v2/SplashWindow/qx_splash_layer_view.h"

#include <QtGui/QPaintEvent>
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
  composed_ = {};
  update();
}

void QXSplashLayerView::setCornerRadius(double radius) {
  cornerRadius_ = radius;
  composed_ = {};
  update();
}

void QXSplashLayerView::setContents(std::optional<QImage> contents) {
  contents_ = std::move(contents);
  composed_ = {};
  update();
}

void QXSplashLayerView::paintEvent(QPaintEvent* event) {
  const qreal ratio = devicePixelRatioF();
  const QSize pixels = (QSizeF(size()) * ratio).toSize();
  if (composed_.isNull() || composed_.size() != pixels || composed_.devicePixelRatio() != ratio) {
    composed_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    composed_.setDevicePixelRatio(ratio);
    composed_.fill(Qt::transparent);
    QPainter layer(&composed_);
    layer.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
    layer.setClipPath(shape);
    layer.fillRect(rect(), backgroundColor_);
    if (contents_) layer.drawImage(QRectF(rect()), *contents_);
    ++compositions_;
  }
  QPainter painter(this);
  const QRect part = event->rect();
  painter.drawImage(part, composed_, QRectF(QPointF(part.topLeft()) * ratio, QSizeF(part.size()) * ratio));
}

void QXSplashLayerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  QXLayoutFillingChildren(*this);
}

}  // namespace app::server_boarding
