#include "app/libs/ServerBoardingUI_v2/SplashWindow/qx_splash_window.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>
#include <QtWidgets/QVBoxLayout>

#include "app/libs/ScreenManagerUI/Orivane/qx_window_level.h"

namespace app::server_boarding {
namespace {

// The panes are drawn for a light look; a dark desktop theme must not reach them.
QPalette lightPalette() {
  QPalette palette(QColor(0xec, 0xec, 0xec));
  palette.setColor(QPalette::Window, QColor(0xec, 0xec, 0xec));
  palette.setColor(QPalette::WindowText, Qt::black);
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Text, Qt::black);
  palette.setColor(QPalette::ButtonText, Qt::black);
  return palette;
}

}  // namespace

QXSplashWindow::QXSplashWindow(framework::foundation::QXLogSink logSink) : log_(logSink) {
  setObjectName(QStringLiteral("QXSplashWindow"));
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
  setPalette(lightPalette());
  setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  contentView_ = new QXSplashContentView(this, std::move(logSink));
  layout->addWidget(contentView_);
}

QXSplashWindow::~QXSplashWindow() { log_.write(framework::foundation::QXLogLevel::Info, ""); }

void QXSplashWindow::makeKeyAndOrderFront() {
  const bool alreadyShown = isVisible();
  show();
  // After show(): the toolkit writes the window's state as it maps it.
  screen_manager_ui::QXApplyStickyAbove(*this);
  // Shown again while another program is in front (a tablet's arrival), it stays behind that
  // program and its focus, as an inactive application's key window does; coming onto the screen,
  // or while we are in front, it takes the focus.
  if (alreadyShown && QGuiApplication::applicationState() != Qt::ApplicationActive) return;
  raise();
  activateWindow();
}

}  // namespace app::server_boarding
