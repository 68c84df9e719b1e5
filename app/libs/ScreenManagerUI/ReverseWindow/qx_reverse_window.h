// The reverse window's own pieces: QXReverseWindow, a borderless, see-through window moved by
// dragging its background, whose content redraws as it gains and loses the keyboard;
// QXReverseWindowContentView, the rounded body with the 38-point title band (the active toolbar
// colour while key) and its one-device-pixel separator; QXReverseToolbarView, the band itself.
// GUI thread only.
#pragma once

#include <QWidget>

namespace app::screen_manager_ui {

inline constexpr int kQXReverseBandHeight = 38;
inline constexpr double kQXReverseCornerRadius = 5;

class QXReverseWindow final : public QWidget {
 public:
  QXReverseWindow();
  bool canBecomeKeyWindow() const { return true; }
  bool canBecomeMainWindow() const { return true; }
  bool isKeyWindow() const { return isActiveWindow(); }

 protected:
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPoint dragOffset_;
  bool dragging_ = false;
};

class QXReverseWindowContentView final : public QWidget {
 public:
  using QWidget::QWidget;
  // The separator under the band, in this view's top-left coordinates.
  QRectF separatorRect() const;
  QColor bandColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class QXReverseToolbarView final : public QWidget {
 public:
  using QWidget::QWidget;
  QColor fillColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace app::screen_manager_ui
