// A view's picture composed once at its size and pixel ratio and copied part by part, so that a
// repaint of a small part (the waiting ring's 25 a second) neither fills nor scales the whole view.
#pragma once

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <functional>

class QWidget;

namespace app::server_boarding {

class QXSplashComposedPicture {
 public:
  // Draws the whole picture in the view's coordinates on a transparent image.
  using Compose = std::function<void(QPainter& painter, const QRectF& bounds)>;

  void invalidate() { image_ = {}; }
  // Paints `part` of `view` from the picture, composing it first when stale or of another size or ratio.
  void paint(QWidget& view, const QRect& part, QPainter::CompositionMode mode, const Compose& compose);
  // How often the picture was composed.
  int compositions() const { return compositions_; }

 private:
  QImage image_;
  int compositions_ = 0;
};

}  // namespace app::server_boarding
