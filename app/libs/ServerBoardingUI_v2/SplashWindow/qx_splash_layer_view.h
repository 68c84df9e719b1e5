// The view that holds the close button and the panes' views: a rounded, clipped background of
// its own colour with an optional picture as its contents, stretched to its bounds. The composed
// layer is kept at the view's size, so that a repaint of a part (the waiting ring's 25 a second)
// copies that part instead of scaling the whole picture again.
#pragma once

#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <optional>

#include "app/libs/ServerBoardingUI_v2/SplashWindow/qx_splash_composed_picture.h"

namespace app::server_boarding {

class QXSplashLayerView final : public QWidget {
 public:
  explicit QXSplashLayerView(QWidget* parent = nullptr);

  const QColor& layerBackgroundColor() const { return backgroundColor_; }
  void setLayerBackgroundColor(const QColor& color);
  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double radius);
  const std::optional<QImage>& contents() const { return contents_; }
  void setContents(std::optional<QImage> contents);
  // How often the layer was composed: once per change of colour, radius, contents or size.
  int compositions() const { return composed_.compositions(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QColor backgroundColor_ = Qt::transparent;
  double cornerRadius_ = 0;
  std::optional<QImage> contents_;
  QXSplashComposedPicture composed_;
};

}  // namespace app::server_boarding
