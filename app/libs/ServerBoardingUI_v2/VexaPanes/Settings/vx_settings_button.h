// VXSettingsButton: the settings pane's square toggle button, an image above a title, drawn by its
// VXSettingsButtonCell. An active button sends nothing, so choosing what is already chosen does
// nothing. Main thread only.
#pragma once

#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtWidgets/QAbstractButton>

#include <functional>
#include <optional>

class QPainter;

namespace app::server_boarding::vexa_panes {

class VXSettingsButtonCell {
 public:
  // The colours of the running identity.
  VXSettingsButtonCell();

  bool active = false;
  QColor regularFillColor, regularContentColor;
  QColor activeFillColor, activeContentColor;
  QColor highlightFillColor, highlightContentColor;

  // Highlight over active over regular; 60 % toward white when disabled.
  QColor fillColor(bool highlighted, bool enabled) const;
  QColor contentColor(bool highlighted, bool enabled) const;
  static QColor disabledVariantOfColor(const QColor& color);

  void draw(QPainter& painter, const QRectF& frame, const QString& title, const std::optional<QImage>& image,
            bool highlighted, bool enabled) const;
  // The frame inset by 10: the upper two thirds hold the image, the lower third the title.
  static QRectF imageRect(const QRectF& frame);
  static QRectF titleRect(const QRectF& frame);
};

class VXSettingsButton final : public QAbstractButton {
 public:
  explicit VXSettingsButton(QWidget* parent = nullptr);

  bool active() const { return cell_.active; }
  void setActive(bool active);
  const VXSettingsButtonCell& cell() const { return cell_; }
  void setImage(std::optional<QImage> image);

  // Runs when the button is clicked and not active.
  void setAction(std::function<void()> action) { action_ = std::move(action); }
  // NO, sending nothing, while active.
  bool sendAction();

  QSize sizeHint() const override { return {130, 110}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  VXSettingsButtonCell cell_;
  std::optional<QImage> image_;
  std::function<void()> action_;
};

}  // namespace app::server_boarding::vexa_panes
