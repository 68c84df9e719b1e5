// The splash window's close button: its up picture, and its pressed one while held down.
#pragma once

#include <QtGui/QImage>
#include <QtWidgets/QAbstractButton>

#include <optional>

namespace app::server_boarding {

class QXSplashCloseButton final : public QAbstractButton {
 public:
  static constexpr int kSide = 24;

  explicit QXSplashCloseButton(QWidget* parent = nullptr);

  const std::optional<QImage>& image() const { return image_; }
  const std::optional<QImage>& alternateImage() const { return alternateImage_; }
  void setImage(std::optional<QImage> image);
  void setAlternateImage(std::optional<QImage> image);
  QSize sizeHint() const override { return {kSide, kSide}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QImage> image_;
  std::optional<QImage> alternateImage_;
};

}  // namespace app::server_boarding
