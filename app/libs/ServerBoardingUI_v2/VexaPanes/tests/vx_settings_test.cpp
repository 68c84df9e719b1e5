/*
 * Drives the settings pane without a real display or tablet: the user defaults live in memory, and
 * the screen moves, the display settings call and the display switch are replaced by recorders in
 * the fixture. A test calls make() with a stored mode, clicks buttons or changes the state tree
 * under `root`, then runs the queue and compares labels, stored mode and counters. Delays pass by
 * advancing the queue's clock, so the 3 s fallback needs no real waiting. The last test needs no
 * pane and draws the button cell straight into images.
 */
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <chrono>
#include <vector>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_battery_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_vexa_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_workspace_system.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/tests/panes_fixture.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_buttons.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_edition.h"
#include "app/libs/ServerBoardingUI_v2/VexaPanes/Settings/vx_settings_view_controller.h"
#include "app/libs/Vexa/VirtualDisplay/vx_user_defaults.h"

namespace app::server_boarding::vexa_panes {
namespace {

using namespace std::chrono_literals;

class SettingsPaneTest : public tessaron_panes::testing::PanesTest {
 protected:
  // Stores the mode before building the pane, since the buttons take their state from it, and
  // drains the queue so that work posted during setup is done on return. The recorders capture the
  // fixture, so the pane must not outlive the test.
  std::shared_ptr<VXSettingsViewController> make(std::int64_t mode) {
    defaults->setInteger(mode, app::vexa::kVXDisplayModeKey);
    VXSettingsEnvironment env;
    env.panes = paneEnvironment();
    // Other keys come back in brackets, so a label shows which key it asked for. The battery text
    // gets a real format because its placeholders are under test.
    env.panes.boarding.localized = [](const std::string& key) -> std::string {
      return key == "serverBoardingVexa/settings/2ndScreenBattery" ? "Battery %d%% %@" : "[" + key + "]";
    };
    env.root = root;
    env.defaults = defaults;
    env.moveVexaScreen = [this](int direction, int alignment) { moves.emplace_back(direction, alignment); };
    env.openDisplaySettings = [this] { ++displaySettings; };
    auto pane = std::make_shared<VXSettingsViewController>(env);
    pane->init();
    pane->setDisplaySwitch({[this](VXDisplaySwitch::Completion done) {
                              ++enables;
                              // Answers before the click returns. The flag is read at each call,
                              // so a test can connect the tablet midway.
                              done(tabletConnected);
                            },
                            [this](VXDisplaySwitch::Completion done) {
                              ++disables;
                              done(true);
                            }});
    pane->view()->resize(500, 500);
    queue->drain();
    return pane;
  }
  std::int64_t storedMode() const { return defaults->integerForKey(app::vexa::kVXDisplayModeKey); }

  std::shared_ptr<platform::foundation::InMemoryUserDefaults> defaults =
      std::make_shared<platform::foundation::InMemoryUserDefaults>();
  std::vector<std::pair<int, int>> moves;
  int displaySettings = 0;
  int enables = 0;
  int disables = 0;
  bool tabletConnected = false;
};

TEST_F(SettingsPaneTest, MirrorHidesTheArrangementAndExtendShowsIt) {
  for (const std::int64_t mode : {1, 0}) {
    auto pane = make(mode);
    const bool mirror = mode == 1;
    EXPECT_EQ(pane->mirrorButton()->active(), mirror);
    EXPECT_EQ(pane->extendButton()->active(), !mirror);
    // The window is never shown, so isVisible() would be false for every widget; isHidden() tells
    // whether the pane itself hid it.
    for (QWidget* arrangement : std::initializer_list<QWidget*>{pane->arrangementTitleLabel(), pane->leftArrangementButton(),
                                                                pane->rightArrangementButton(),
                                                                pane->customArrangementButton()})
      EXPECT_EQ(arrangement->isHidden(), mirror) << arrangement->objectName().toStdString();
  }
}

TEST_F(SettingsPaneTest, ArrangementButtonsAndMoves) {
  // No product screen in the tree: arrangement 0, neither button active.
  auto pane = make(0);
  // Both buttons must be inactive here, because an active button ignores clicks and no move would
  // be recorded.
  EXPECT_FALSE(pane->leftArrangementButton()->active());
  EXPECT_FALSE(pane->rightArrangementButton()->active());
  pane->leftArrangementButton()->click();
  pane->rightArrangementButton()->click();
  pane->customArrangementButton()->click();
  // Left is direction 0 and right is direction 1, both with alignment 2. The custom button adds no
  // move and only opens the display settings.
  EXPECT_EQ(moves, (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}}));
  EXPECT_EQ(displaySettings, 1);
}

TEST_F(SettingsPaneTest, BatteryTextAndItsAbsence) {
  auto pane = make(0);
  // A known level alone does not show the label: with 42 set it stays hidden until the client is
  // said to use a battery.
  root->battery()->setClientBatteryLevel(42);
  root->battery()->setClientUsesBattery(false);
  EXPECT_TRUE(drainUntil([&] { return pane->batteryLabel()->isHidden(); }));
  root->battery()->setClientUsesBattery(true);
  root->battery()->setClientBatteryCharging(true);
  EXPECT_TRUE(drainUntil([&] { return !pane->batteryLabel()->isHidden(); }));
  EXPECT_EQ(pane->batteryLabel()->text().toStdString(), "Battery 42% [serverBoardingVexa/settings/batteryChargingSymbol]");
  root->battery()->setClientBatteryCharging(false);
  // Without charging, %@ becomes empty and the space before it stays, so the expected text ends in
  // a space.
  EXPECT_TRUE(drainUntil([&] { return pane->batteryLabel()->text() == "Battery 42% "; }));
}

TEST_F(SettingsPaneTest, ExtendWithoutATabletFallsBackToMirrorThreeSecondsLater) {
  auto pane = make(1);
  pane->extendButton()->click();
  EXPECT_EQ(enables, 1);
  EXPECT_EQ(storedMode(), 0);
  EXPECT_TRUE(pane->extendButton()->active()) << "the button follows the default at once";
  // 2.9 s lies just before the 3 s fallback, and the 200 ms added below reach 3.1 s, just past it.
  // The two checks pin the delay between these times.
  queue->advance(2900ms);
  EXPECT_EQ(storedMode(), 0);
  EXPECT_EQ(disables, 0);
  queue->advance(200ms);
  EXPECT_EQ(storedMode(), 1);
  // The fallback goes through the display switch as well as the stored mode, hence one disable
  // without a click on Mirror.
  EXPECT_EQ(disables, 1);
  EXPECT_TRUE(pane->mirrorButton()->active());
  EXPECT_TRUE(pane->leftArrangementButton()->isHidden());
  EXPECT_EQ(log.count("Failed to enable extend mode, will fallback to mirror mode after showing error"), 1u);
  EXPECT_EQ(log.count("Fallback to mirror mode succeeded"), 1u);

  // With a tablet the enable holds and nothing falls back.
  tabletConnected = true;
  // The fallback left Mirror active, so Extend accepts a click again. The 5 s that follow outlast
  // the fallback delay, and the disable count stays at the 1 from before.
  pane->extendButton()->click();
  queue->advance(5s);
  EXPECT_EQ(storedMode(), 0);
  EXPECT_EQ(disables, 1);
}

TEST_F(SettingsPaneTest, AnActiveButtonSendsNothing) {
  auto pane = make(1);
  pane->mirrorButton()->click();
  EXPECT_EQ(disables, 0);
  // The pane logs this line when asked for the mode it already has, so a count of 0 shows that the
  // button itself stopped the click.
  EXPECT_EQ(log.count("Display mode already Mirror, skipping"), 0u) << "the action never ran";
  EXPECT_FALSE(pane->mirrorButton()->sendAction());
}

TEST_F(SettingsPaneTest, BuildInOnlyWhileTheWorkspaceIsVisible) {
  auto pane = make(0);
  // Time alone must not start the build-in: 3 s pass with the workspace hidden and no animation
  // group is recorded.
  queue->advance(3s);
  EXPECT_TRUE(groups.empty());
  root->workspace()->setVisible(true);
  EXPECT_TRUE(drainUntil([&] { return !groups.empty(); }));
  queue->advance(3s);
  // The second group must start 0.5 s after the first. Times are taken from the first group's own
  // start, as the moment it begins depends on the draining above; the empty() checks avoid reading
  // groups[0] when nothing was recorded.
  EXPECT_TRUE(tessaron_panes::testing::sameTimeline(groups, {{groups.empty() ? 0 : groups[0].start, 1}, {groups.empty() ? 0 : groups[0].start + 0.5, 1}}));
  EXPECT_EQ(tessaron_panes::alphaOf(pane->mirrorButton()), 1);
  // The mode title ends its fade at 0.6, while the buttons reach full alpha.
  EXPECT_DOUBLE_EQ(tessaron_panes::alphaOf(pane->modeTitleLabel()), 0.6);
}

TEST(SettingsButtonCellTest, DisabledColoursBlendSixtyPercentTowardWhite) {
  VXSettingsButtonCell cell;
  cell.regularFillColor = QColor(0, 0, 0);
  cell.regularContentColor = QColor(0, 0, 100);
  QImage enabled(60, 60, QImage::Format_ARGB32), disabled(60, 60, QImage::Format_ARGB32);
  for (const auto& [image, on] : std::initializer_list<std::pair<QImage*, bool>>{{&enabled, true}, {&disabled, false}}) {
    // A new QImage has undefined pixels, so it is cleared first; otherwise the corner check below
    // would mean nothing. The painter ends with each pass, before the image is read.
    image->fill(Qt::transparent);
    QPainter painter(image);
    cell.draw(painter, QRectF(0, 0, 60, 60), QString(), std::nullopt, false, on);
  }
  EXPECT_EQ(enabled.pixelColor(30, 30), QColor(0, 0, 0));
  // 0 + 0.6 × 255 = 153.
  EXPECT_EQ(disabled.pixelColor(30, 30), QColor(153, 153, 153));
  // Each channel moves 60 percent of its way to 255: blue goes from 100 to 100 + 0.6 × 155 = 193.
  EXPECT_EQ(VXSettingsButtonCell::disabledVariantOfColor(QColor(0, 0, 100)), QColor(153, 153, 193));
  EXPECT_EQ(disabled.pixelColor(0, 0).alpha(), 0) << "rounded corners stay clear";
  const QRectF frame(0, 0, 130, 110);
  // With a margin of 10 on each side, the 130 wide frame leaves 110. The height of 110 splits into
  // 10 margin, 60 image, 30 title and 10 margin, so the title starts at 70.
  EXPECT_EQ(VXSettingsButtonCell::imageRect(frame), QRectF(10, 10, 110, 60));
  EXPECT_EQ(VXSettingsButtonCell::titleRect(frame), QRectF(10, 70, 110, 30));
}

}  // namespace
}  // namespace app::server_boarding::vexa_panes
