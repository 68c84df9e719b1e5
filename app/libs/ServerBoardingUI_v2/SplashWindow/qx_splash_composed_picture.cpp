/*
 * Keeps a view's picture as an image in device pixels and recomposes it only when it is missing or
 * no longer fits the view.
 */
#include "app/libs/ServerBoardingUI_v2/SplashWindow/qx_splash_composed_picture.h"

#include <QtWidgets/QWidget>

namespace app::server_boarding {

void QXSplashComposedPicture::paint(QWidget& view, const QRect& part, QPainter::CompositionMode mode,
                                    const Compose& compose) {
  const qreal ratio = view.devicePixelRatioF();
  const QSize pixels = (QSizeF(view.size()) * ratio).toSize();
  // A 400 by 300 view at ratio 1.5 needs 600 by 450 pixels. An invalidated picture is a null image
  // and so is composed again here.
  if (image_.isNull() || image_.size() != pixels || image_.devicePixelRatio() != ratio) {
    image_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    // Must be set before the painter opens, so that `compose` can draw in view coordinates.
    image_.setDevicePixelRatio(ratio);
    image_.fill(Qt::transparent);
    QPainter painter(&image_);
    compose(painter, QRectF(view.rect()));
    ++compositions_;
  }
  QPainter painter(&view);
  painter.setCompositionMode(mode);
  // The target is in view coordinates but the source in image pixels: at ratio 2, a part at 10, 20
  // of 30 by 40 reads from 20, 40 a piece of 60 by 80.
  painter.drawImage(part, image_, QRectF(QPointF(part.topLeft()) * ratio, QSizeF(part.size()) * ratio));
}

}  // namespace app::server_boarding
