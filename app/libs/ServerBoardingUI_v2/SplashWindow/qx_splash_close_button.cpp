/*
 * A button drawn entirely from its two optional pictures, scaled to its bounds; setting either one
 * asks for a repaint.
 */
#include "app/libs/ServerBoardingUI_v2/SplashWindow/qx_splash_close_button.h"

#include <QtGui/QPainter>

namespace app::server_boarding {

QXSplashCloseButton::QXSplashCloseButton(QWidget* parent) : QAbstractButton(parent) {
  setObjectName(QStringLiteral("closeButton"));
  setCursor(Qt::ArrowCursor);
  // A click must not take the keyboard focus from a field in the pane.
  setFocusPolicy(Qt::NoFocus);
  resize(kSide, kSide);
}

void QXSplashCloseButton::setImage(std::optional<QImage> image) {
  image_ = std::move(image);
  update();
}

void QXSplashCloseButton::setAlternateImage(std::optional<QImage> image) {
  alternateImage_ = std::move(image);
  update();
}

void QXSplashCloseButton::paintEvent(QPaintEvent*) {
  // Held down without a pressed picture, it keeps showing the up one. With no picture to show it
  // paints nothing, yet still takes clicks.
  const auto& picture = isDown() && alternateImage_ ? alternateImage_ : image_;
  if (!picture) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRectF(rect()), *picture);
}

}  // namespace app::server_boarding
