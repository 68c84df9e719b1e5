/*
 * Composes a background colour and an optional picture into one rounded layer and paints it over
 * what lies behind. Each setter only invalidates the composed layer and schedules a repaint, so
 * several changes in a row share the composition done at the next paintEvent.
 */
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
  composed_.invalidate();
  update();
}

void QXSplashLayerView::setCornerRadius(double radius) {
  cornerRadius_ = radius;
  composed_.invalidate();
  update();
}

void QXSplashLayerView::setContents(std::optional<QImage> contents) {
  contents_ = std::move(contents);
  composed_.invalidate();
  update();
}

void QXSplashLayerView::paintEvent(QPaintEvent* event) {
  composed_.paint(*this, event->rect(), QPainter::CompositionMode_SourceOver, [this](QPainter& layer, const QRectF& bounds) {
    layer.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(bounds, cornerRadius_, cornerRadius_);
    // Set before both draws, so that the picture gets the same rounded corners as the colour under
    // it.
    layer.setClipPath(shape);
    layer.fillRect(bounds, backgroundColor_);
    if (contents_) layer.drawImage(bounds, *contents_);
  });
}

void QXSplashLayerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  QXLayoutFillingChildren(*this);
}

}  // namespace app::server_boarding
