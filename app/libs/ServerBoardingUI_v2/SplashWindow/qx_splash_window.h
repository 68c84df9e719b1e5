// QXSplashWindow: the splash window's top-level: frameless and translucent (the compositor draws
// its shadow), with a fixed light palette whatever the desktop's theme, on every workspace once
// shown (sticky through the region's window state). Its content view is a QXSplashContentView
// filling it.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "app/libs/ServerBoardingUI_v2/SplashWindow/qx_splash_content_view.h"
#include "framework/Foundation/qx_log_sink.h"

namespace app::server_boarding {

class QXSplashWindow : public QWidget {
 public:
  explicit QXSplashWindow(framework::foundation::QXLogSink logSink = {});
  ~QXSplashWindow() override;
  QXSplashWindow(const QXSplashWindow&) = delete;
  QXSplashWindow& operator=(const QXSplashWindow&) = delete;

  QXSplashContentView* contentView() const { return contentView_; }
  // Shows the window, makes it sticky and brings it to the front with focus.
  void makeKeyAndOrderFront();

 private:
  framework::foundation::QXLogWriter log_;
  QPointer<QXSplashContentView> contentView_;
};

}  // namespace app::server_boarding
