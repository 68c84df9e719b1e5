// The splash window as the desktop shows it: on a private Xvfb with openbox and xcompmgr, the
// window is undecorated, on every workspace, centred in the usable area, and its rounded corners
// let the desktop through. Screenshots stay in the build folder.
#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtTest/QTest>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>

#include "app/libs/ScreenManagerUI/Orivane/qx_window_level.h"
#include "app/libs/ServerBoardingUI_v2/SplashWindow/qx_splash_window_controller.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_edition.h"
#include "app/libs/ServerBoardingUI_v2/tests/boarding_ui_fixture.h"
#include "child_process.h"
#include "shell_command.h"
#include "platform/windowing/window_state.h"
#include "tests/support/window_manager.h"

namespace app::server_boarding {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SplashWindowX11 : public testing::BoardingUITest {
 protected:
  void SetUp() override {
    BoardingUITest::SetUp();
    if (e2e::run("for t in openbox xcompmgr xprop import; do command -v $t; done | wc -l").find('4') ==
        std::string::npos) {
      GTEST_SKIP() << "needs openbox, xcompmgr, xprop and ImageMagick";
    }
    auto command = test_support::openboxCommand();
    windowManager = std::make_unique<e2e::Child>("/usr/bin/openbox", std::vector<std::string>(command.begin() + 1, command.end()),
                                                 std::vector<std::string>{});
    compositor = std::make_unique<e2e::Child>("/usr/bin/xcompmgr", std::vector<std::string>{},
                                              std::vector<std::string>{});
    ASSERT_TRUE(test_support::waitForWindowManager());
    pump(700ms);
    fs::create_directories(SCREENSHOT_DIR);
    // The real backend, but one that closes its connection while the private server still runs.
    screen_manager_ui::QXInstallRegionWindowState(platform::windowing::x11_window_state());
  }
  void TearDown() override {
    screen_manager_ui::QXInstallRegionWindowState(nullptr);
    for (auto* child : {compositor.get(), windowManager.get()}) {
      if (child != nullptr) child->signal(SIGTERM);
    }
    compositor.reset();
    windowManager.reset();
    BoardingUITest::TearDown();
  }


  std::unique_ptr<e2e::Child> windowManager;
  std::unique_ptr<e2e::Child> compositor;
};

TEST_F(SplashWindowX11, ShowsUndecoratedStickyCentredWithSeeThroughCorners) {
  ScopedBoardingEdition drawing({false, true, false});
  QXSplashWindowEnvironment environment;
  environment.pane.boarding = this->environment();
  environment.pane.fastAnimations = [] { return false; };
  QXSplashWindowController controller(environment);
  QXSplashWindow* window = controller.window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  pump(500ms);

  const std::string id = std::to_string(window->winId());
  // Openbox tells a window on every workspace by its desktop number, not by a sticky state.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return e2e::run("xprop -id " + id + " _NET_WM_DESKTOP").find("= 4294967295") != std::string::npos; }, 5000));
  const std::string extents = e2e::run("xprop -id " + id + " _NET_FRAME_EXTENTS");
  EXPECT_TRUE(extents.find("not found") != std::string::npos || extents.find("= 0, 0, 0, 0") != std::string::npos)
      << extents;

  const QRect frame = window->geometry();
  EXPECT_EQ(frame.size(), QSize(920, 550));
  EXPECT_EQ(frame.center(), window->screen()->availableGeometry().center());

  const fs::path shot = fs::path(SCREENSHOT_DIR) / "splash-drawing.png";
  e2e::run("import -window root " + shot.string());
  const QImage screen(QString::fromStdString(shot.string()));
  ASSERT_FALSE(screen.isNull());
  const QColor desktop = screen.pixelColor(2, 2);
  const QColor corner = screen.pixelColor(frame.topLeft() + QPoint(1, 1));
  const QColor middle = screen.pixelColor(frame.center());
  EXPECT_EQ(corner, desktop) << corner.name().toStdString();  // the desktop through the rounding
  EXPECT_NE(middle, desktop) << middle.name().toStdString();  // the picture
}

}  // namespace
}  // namespace app::server_boarding
