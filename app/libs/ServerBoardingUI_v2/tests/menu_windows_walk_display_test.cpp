// Every window the application menu opens, through its own class, on the test services' X
// display with the real English strings table: about, feedback, preferences (each tab),
// statistics, the QR code and the connection-options popover. Each is shown, waited for, and every
// text measured from its drawn pixels; a text under its contrast threshold, starting "L10n(" or
// losing a line fails. The pictures are kept under docs/screenshots as menu-window-<name>.png.
#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QTabWidget>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/Orivane/GlobalState/global_state.h"
#include "app/Orivane/Orivane/es_manager.h"
#include "app/libs/AboutUI/qx_about_window_controller.h"
#include "framework/Foundation/qx_platform.h"
#include "app/libs/ConnectionOptions/Mac/connection_options_view_controller.h"
#include "app/libs/InterfaceHelpers/tests/text_contrast.h"
#include "app/libs/L10n/Foundation/tests/l10n_test_support.h"
#include "app/libs/QRCode/ServerUI/qx_qrcode_image_rep.h"
#include "app/libs/QRCode/ServerUI/qx_qrcode_server_window_controller.h"
#include "app/libs/ServerBoardingUI_v2/tests/boarding_ui_fixture.h"
#include "app/libs/ServerPreferencesUI/qx_preferences_window_controller.h"
#include "app/libs/SorvikStatsUI/qx_stats_window_controller.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/user_defaults.h"

namespace app::server_boarding::testing {
namespace {

using namespace std::chrono_literals;
using interface_helpers::testing::expectReadable;

// Answers these calls by doing nothing, so the preferences window has a manager to talk to without
// setting peer-to-peer work in motion.
class QuietESManager final : public orivane::ESManager {
 public:
  void checkPeerSupportedServicesWithPeerInfo(const sorvik_utils::json::Value&) override {}
  void p2pWirelessPreferredDidChangeWithP2pWirelessPreferred(bool) override {}
  void p2pConnectivityEnabledDidChangeWithEnabled(bool) override {}
  void setManuallyDisabled(bool) override {}
};

// Gives the same five figures on each request, so the statistics picture does not depend on a live
// connection, and ignores the window's notices of closing and recording.
class Figures final : public stats_ui::QXStatsWindowControllerDelegate {
 public:
  stats_ui::QXStatsFigures dataForStatsWindowController(stats_ui::QXStatsWindowController&) override {
    return {{"lastRtt", 0.01}, {"rtt", 0.02}, {"measuredLastThroughput", 1000}, {"measuredThroughput", 2000},
            {"meteredThroughput", 3000}};
  }
  void statsWindowControllerDidClose(stats_ui::QXStatsWindowController&) override {}
  void statsWindowControllerDidStartRecording(stats_ui::QXStatsWindowController&) override {}
  void statsWindowControllerDidStopRecording(stats_ui::QXStatsWindowController&) override {}
};

class MenuWindowsWalk : public BoardingUITest {
 protected:
  void SetUp() override {
    // The check comes before the base SetUp(), so without X none of the boarding fixture's set-up
    // runs; GTEST_SKIP returns from here and the test body is not entered.
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display (the test services')";
    BoardingUITest::SetUp();
    strings_.config.resources = L10N_RESOURCES;
    strings_.install();
  }

  // Shown as the user sees it, then measured; `ground` is what lies behind a translucent window.
  void look(QWidget& window, const std::string& name, const QColor& ground = Qt::white) {
    window.show();
    // A window that is not exposed in time ends look() here, unmeasured; the assertion returns
    // from this method only, so the test goes on to its next window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window)) << name;
    // Two clocks have to move: advance() runs what is queued on the virtual one, and qWait() then
    // lets Qt's own event loop handle real paint and layout events for 100 ms.
    queue->advance(1s);
    QTest::qWait(100);
    expectReadable(window, "menu-window-" + name, SCREENSHOT_DIR, ground);
    interface_helpers::testing::expectNoLineCut(window);
  }

  // A member, so the string table installed in SetUp() lasts as long as the test that uses it.
  libs::l10n::testing::L10nFixture strings_;
};

TEST_F(MenuWindowsWalk, AboutAndFeedback) {
  const platform::foundation::Bundle bundle(
      {"com.tessa-hq.TessaronDrennorMac", "Tessaron Drennor", "Tessaron Drennor", "4.2", "123"},
      "/usr/bin/tessaron-drennor");
  about_ui::QXAboutWindowController about(about_ui::QXAboutEnvironment{
      .mainQueue = queue,
      .versionString = framework::foundation::QXVersionString(&bundle),
      .appName = "Tessaron Drennor",
      .creditsPage = ABOUT_PAGE,
      .log = log.sink(),
  });
  about.showWindow();
  look(*about.window(), "about");
  about_ui::QXFeedbackWindowController feedback("feedback@example.com");
  feedback.showWindow();
  look(*feedback.window(), "feedback");
}

TEST_F(MenuWindowsWalk, PreferencesEveryTab) {
  server_preferences_ui::QXPreferencesEnvironment env;
  env.mainQueue = queue;
  // Defaults kept in memory, so the walk does not touch stored preferences through them.
  env.defaults = std::make_shared<platform::foundation::InMemoryUserDefaults>();
  env.connectivity = root->connectivity();
  env.video = root->video();
  env.vexa = root->vexa();
  auto bridge = std::make_shared<orivane::GlobalState::Connectivity>(store());
  // The lambda holds its own shared pointer, so the bridge lives as long as the environment does
  // and each call gets the same object; esManager below works the same way.
  env.bridgeConnectivity = [bridge] { return bridge; };
  auto es = std::make_shared<QuietESManager>();
  env.esManager = [es] { return es; };
  // The actions are empty, so the walk switches, resets and restarts nothing through them.
  env.enableConnectivity = [](bool) {};
  env.resetNetworkSecret = [] {};
  env.toggleServerConnectivity = [] {};
  env.restartEncoder = [] {};
  env.modifiers = [] { return Qt::NoModifier; };
  env.vexaDisplay = [] { return false; };
  server_preferences_ui::QXPreferencesWindowController preferences(std::move(env));
  preferences.showWindow();
  QTabWidget* tabs = preferences.tabView();
  ASSERT_NE(tabs, nullptr);
  // The count comes from the window, so a new tab is walked without a change here. Pictures are
  // named by position, preferences-0 for the first, so reordering tabs changes which picture shows
  // which tab.
  for (int tab = 0; tab < tabs->count(); ++tab) {
    tabs->setCurrentIndex(tab);
    look(*preferences.window(), "preferences-" + std::to_string(tab));
  }
}

TEST_F(MenuWindowsWalk, StatisticsAndTheQRCode) {
  auto figures = std::make_shared<Figures>();
  stats_ui::QXStatsWindowController stats(figures);
  stats.showWindow();
  // Twenty rounds of data are delivered before the picture is taken, and look() measures it over
  // black, not its white default.
  for (int i = 0; i < 20; ++i) stats.newData();
  look(*stats.window(), "statistics", Qt::black);

  qrcode::QXQRCodeServerWindowController qr([] {
    // No payload, addresses or interfaces are supplied, so what the window shows does not vary
    // with the network of the machine running the test.
    return std::make_unique<qrcode::QXQRCodeImageRep>(qrcode::QXQRCodeImageRepEnvironment{
        [] { return std::optional<qrcode::QXQRCodePayload>(); },
        [] { return std::vector<platform::systemconfiguration::InterfaceAddress>{}; },
        [] { return std::vector<platform::systemconfiguration::NetworkInterface>{}; }, {}});
  });
  qr.showWindow();
  qr.update();
  look(*qr.window(), "qr-code");
}

TEST_F(MenuWindowsWalk, ConnectionOptionsInBothStyles) {
  using connection_options::ConnectionOptionsViewController;
  // Each style is measured over a ground of its own, a dark gray (53, 51, 48) for the dark one and
  // white for the light one, because contrast depends on what shows through.
  const struct {
    ConnectionOptionsViewController::Ptr control;
    QColor ground;
    const char* name;
  } cases[] = {
      {ConnectionOptionsViewController::defaultDarkStyle(environment().connectionOptions), QColor(0x35, 0x33, 0x30),
       "dark"},
      {ConnectionOptionsViewController::defaultLightStyle(environment().connectionOptions), Qt::white, "light"},
  };
  for (const auto& c : cases) {
    // The popover is asked for after the handler has run, and closed again before the next style
    // opens its own.
    c.control->showOptionsButtonHandler(c.control->optionsButton());
    auto popover = c.control->optionsPopoverVC();
    ASSERT_NE(popover, nullptr);
    look(*popover->popover(), std::string("connection-options-") + c.name, c.ground);
    popover->close();
  }
}

}  // namespace
}  // namespace app::server_boarding::testing
