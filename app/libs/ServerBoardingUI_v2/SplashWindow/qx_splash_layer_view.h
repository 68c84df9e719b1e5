// The view that holds the close button and the panes' views: a rounded, clipped background of
// its own colour with an optional picture as its contents, stretched to its bounds.
#pragma once

#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <optional>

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

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QColor backgroundColor_ = Qt::transparent;
  double cornerRadius_ = 0;
  std::optional<QImage> contents_;
};

}  // namespace app::server_boarding
