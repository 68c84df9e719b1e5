// app/libs/ServerBoardingUI_v2/SplashWindow: the borderless, rounded window the onboarding panes
// live in: its controller (one root pane, an optional modal pane sliding over it, cross-fades,
// resizing about the centre, the close button), the window and its content view. Qt 6 Widgets
// without moc; main thread only.
//
// This header: the content view, which paints the window's rounded background and lets the user
// drag the borderless window by it.
#pragma once

#include <QtCore/QPoint>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <optional>

#include "app/libs/ServerBoardingUI_v2/SplashWindow/qx_splash_composed_picture.h"
#include "framework/Foundation/qx_log_sink.h"

namespace app::server_boarding {

class QXSplashContentView : public QWidget {
 public:
  static constexpr double kDefaultCornerRadius = 6;

  explicit QXSplashContentView(QWidget* parent = nullptr, framework::foundation::QXLogSink logSink = {});

  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double radius);
  // Defaults to the palette's default gray; none paints nothing but logs the failed assertion.
  const std::optional<QColor>& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<QColor> color);

  bool isMoving() const { return moving_; }
  // How often the background was composed: once per change of colour, radius, size or ratio.
  int compositions() const { return background_.compositions(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // The window follows the pointer: (dx, −dy) in the bottom-up screen, (dx, dy) in Qt's top-down one.
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void dragTo(const QPointF& global);

  framework::foundation::QXLogWriter log_;
  double cornerRadius_ = kDefaultCornerRadius;
  std::optional<QColor> backgroundColor_;
  QXSplashComposedPicture background_;
  QPoint windowOriginAtMouseDown_;
  QPointF mouseDownLocation_;
  bool moving_ = false;
};

}  // namespace app::server_boarding
