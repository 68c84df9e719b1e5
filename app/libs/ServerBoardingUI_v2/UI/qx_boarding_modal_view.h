// QXBoardingModalView: the view of panes shown as a sheet over the window's root pane. It paints
// the edition's background and lets the user drag the whole borderless window by it.
#pragma once

#include <QtCore/QPoint>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtWidgets/QWidget>

#include "framework/Foundation/qx_log_sink.h"

namespace app::server_boarding {

class QXBoardingModalView : public QWidget {
 public:
  // As a Designer file makes it: the edition's background.
  explicit QXBoardingModalView(QWidget* parent = nullptr, framework::foundation::QXLogSink logSink = {});
  // Made in code with a frame: white at alpha 0.75.
  static QXBoardingModalView* withFrame(const QRect& frame, QWidget* parent = nullptr,
                                        framework::foundation::QXLogSink logSink = {});

  QWidget* backgroundView() const { return background_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  struct FromFrame {};
  QXBoardingModalView(FromFrame, QWidget* parent, framework::foundation::QXLogSink logSink);
  void dragTo(const QPointF& global);

  framework::foundation::QXLogWriter log_;
  QPointer<QWidget> background_;
  QPointF mouseDownLocation_;
  QPoint windowOriginAtMouseDown_;
};

}  // namespace app::server_boarding
