// The display product's screens tried as a new user would meet them, on a private Xvfb:
// the main menu with both optional entries set in the user defaults, the driver submenu before and
// after "vexa-dongle" lies beside the program, and a real click on Mirror in the settings pane.
// Screenshots are taken from the X server and kept in the build folder.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QVBoxLayout>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_vexa_system.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/tests/panes_fixture.h"
#include "app/libs/ServerBoardingUI_v2/VexaPanes/Settings/vx_settings_view_controller.h"
#include "app/libs/Vexa/Menus/vx_menus.h"
#include "app/libs/Vexa/VirtualDisplay/vx_user_defaults.h"
#include "shell_command.h"

namespace app::server_boarding::vexa_panes {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds the window under test and the screenshot folder. Each test fills `window`, calls
// showWindow() and then compares widget state, with screenshots kept beside the checks.
class VexaScreensX11 : public tessaron_panes::testing::PanesTest {
 protected:
  void SetUp() override {
    PanesTest::SetUp();
    // `command -v` prints one line for each tool it finds, so a count of 2 means both are there. A
    // skip here leaves out the test body, but TearDown() still runs, with `window` still null.
    if (e2e::run("for t in xdotool import; do command -v $t; done | wc -l").find('2') == std::string::npos)
      GTEST_SKIP() << "needs xdotool and ImageMagick";
    folder = fs::path(SCREENSHOT_DIR);
    fs::create_directories(folder);
  }
  void TearDown() override {
    // The window goes first, so its widgets are destroyed while the base fixture's state still
    // exists.
    window.reset();
    PanesTest::TearDown();
  }
  void showWindow(int width, int height) {
    window->setFixedSize(width, height);
    window->move(40, 40);
    window->show();
    // A failed ASSERT in a helper returns from the helper only; the calling test goes on.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    pump(300ms);
  }
  QImage screenshot(const std::string& name) {
    const fs::path shot = folder / (name + ".png");
    // Captures the X root window rather than the widget, so menus that open in windows of their
    // own are in the picture. A file that can't be read gives a null image, which the callers
    // check for.
    e2e::run("import -window root " + shot.string());
    return QImage(QString::fromStdString(shot.string()));
  }

  std::unique_ptr<QWidget> window;
  fs::path folder;
};

TEST_F(VexaScreensX11, TheMainMenuShowsBothEntriesAndTheDriverStatus) {
  // The driver counts as installed when this file lies beside the running program, so a copy left
  // by an earlier run is removed before the first check.
  const fs::path dongle = fs::read_symlink("/proc/self/exe").parent_path() / app::vexa::kVXDongleProgramName;
  fs::remove(dongle);
  platform::foundation::InMemoryUserDefaults defaults;
  // Both keys must be set before makeVexaMenus() reads them; the ASSERT below then guards the menu
  // pointers used in the rest of the test.
  defaults.setBool(true, app::vexa::menus::kIncludeVexaMenuKey);
  defaults.setBool(true, app::vexa::menus::kVexaTestMenuKey);
  root->vexa()->setDevicePlugged(true);
  app::vexa::menus::VXMenuEnvironment env;
  env.vexa = root->vexa();
  env.sudo = std::make_shared<app::vexa::VXSudo>(app::vexa::VXSudoEnvironment{{}, log.sink()});
  env.logSink = log.sink();
  const auto menus = app::vexa::menus::makeVexaMenus(defaults, env);
  ASSERT_TRUE(menus.vexaMenu && menus.testMenu);

  window = std::make_unique<QWidget>();
  auto* bar = new QMenuBar(window.get());
  bar->addMenu(menus.vexaMenu->menuItem());
  bar->addMenu(menus.testMenu->menuItem());
  showWindow(400, 300);
  QStringList titles;
  for (QAction* entry : bar->actions()) titles << entry->text();
  EXPECT_EQ(titles, (QStringList{"Vexa", "Vexa Test"}));

  QMenu* driver = menus.vexaMenu->vexaDriverMasterMenu();
  // popup() returns at once, unlike exec(), so the test can keep pumping events while the menu is
  // open.
  driver->popup(window->mapToGlobal(QPoint(20, 40)));
  pump(300ms);
  EXPECT_EQ(menus.vexaMenu->vexaDriverInstallStatusMenuItem()->text(), "Driver NOT Installed");
  EXPECT_FALSE(screenshot("vexa-driver-not-installed").isNull());
  driver->hide();

  // An empty file is enough. The temporary stream closes at the end of this statement, so the file
  // exists before the menu opens again.
  std::ofstream(dongle) << "";
  driver->popup(window->mapToGlobal(QPoint(20, 40)));
  pump(300ms);
  EXPECT_EQ(menus.vexaMenu->vexaDriverInstallStatusMenuItem()->text(), "Driver Installed");
  EXPECT_EQ(menus.vexaMenu->vexaDriverLoadStatusMenuItem()->text(), "Driver Loaded");
  EXPECT_FALSE(screenshot("vexa-driver-installed").isNull());
  driver->hide();
  // Removed again so that later tests in this program start without the driver file.
  fs::remove(dongle);

  EXPECT_FALSE(menus.testMenu->devicePlugItem()->isEnabled());
  EXPECT_EQ(menus.testMenu->devicePlugItem()->text(), "Simulate Device Plug");
}

TEST_F(VexaScreensX11, AClickOnMirrorHidesTheArrangementButtons) {
  auto defaults = std::make_shared<platform::foundation::InMemoryUserDefaults>();
  // Mode 0 is Extend, so the arrangement buttons start out visible and the click has something to
  // hide.
  defaults->setInteger(0, app::vexa::kVXDisplayModeKey);
  VXSettingsEnvironment env;
  env.panes = paneEnvironment();
  env.root = root;
  env.defaults = defaults;
  auto pane = std::make_shared<VXSettingsViewController>(env);
  pane->init();
  int disables = 0;
  // The enable entry stays empty because this test never chooses Extend. The disable entry reports
  // success before it returns.
  pane->setDisplaySwitch({nullptr, [&](VXDisplaySwitch::Completion done) {
                            ++disables;
                            done(true);
                          }});
  window = std::make_unique<QWidget>();
  window->setStyleSheet(QStringLiteral("background: #303030;"));
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(pane->view());
  // The build-in runs only while the workspace is visible; the 2 s of pumping below let it play
  // before the first screenshot.
  root->workspace()->setVisible(true);
  showWindow(500, 500);
  pump(2s);
  ASSERT_TRUE(pane->leftArrangementButton()->isVisible());
  EXPECT_FALSE(screenshot("vexa-settings-extend").isNull());

  // xdotool moves the pointer in screen coordinates, so the button's centre is mapped out of the
  // widget's own.
  const QPoint at = pane->mirrorButton()->mapToGlobal(pane->mirrorButton()->rect().center());
  e2e::run("xdotool mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1");
  // The click comes back through the X server and is handled only while events are pumped, so the
  // loop polls every 50 ms for at most 5 s. It also ends at the deadline, which is why visibility
  // is checked again after it.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (pane->leftArrangementButton()->isVisible() && std::chrono::steady_clock::now() < deadline) pump(50ms);
  EXPECT_FALSE(pane->leftArrangementButton()->isVisible());
  EXPECT_FALSE(pane->arrangementTitleLabel()->isVisible());
  EXPECT_TRUE(pane->mirrorButton()->active());
  EXPECT_EQ(disables, 1);
  EXPECT_FALSE(screenshot("vexa-settings-mirror").isNull());
}

}  // namespace
}  // namespace app::server_boarding::vexa_panes
