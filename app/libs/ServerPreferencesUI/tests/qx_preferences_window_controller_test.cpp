// The preferences window offscreen over a real in-memory state tree, the manual main queue and
// recording fakes for the host and the peer-to-peer manager.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QTabWidget>

#include "app/libs/InterfaceHelpers/tests/text_contrast.h"
#include "app/libs/L10n/Foundation/qx_l10n.h"
#include "app/libs/L10n/Foundation/tests/l10n_test_support.h"
#include "app/libs/RuntimeSystem_v2/Global/tests/tr_tree_fixture.h"
#include "app/libs/ServerPreferencesUI/qx_display_limits.h"
#include "app/libs/ServerPreferencesUI/qx_preferences_settings.h"
#include "app/libs/ServerPreferencesUI/qx_preferences_window_controller.h"
#include "app/Orivane/Orivane/bundle_version.h"
#include "platform/foundation/user_defaults.h"

namespace app::server_preferences_ui {
namespace {

using namespace std::chrono_literals;
using Trace = std::vector<std::string>;

// Writes the manager's calls into the trace that the host callbacks in open() also use, so one
// comparison checks the order across both.
class RecordingESManager final : public orivane::ESManager {
 public:
  void checkPeerSupportedServicesWithPeerInfo(const sorvik_utils::json::Value&) override { trace.push_back("checkPeer"); }
  void p2pWirelessPreferredDidChangeWithP2pWirelessPreferred(bool) override { trace.push_back("wirelessPreferred"); }
  void p2pConnectivityEnabledDidChangeWithEnabled(bool on) override {
    trace.push_back(std::string("p2pEnabled ") + (on ? "1" : "0"));
  }
  void setManuallyDisabled(bool off) override { trace.push_back(std::string("manuallyDisabled ") + (off ? "1" : "0")); }
  Trace& trace;
  explicit RecordingESManager(Trace& t) : trace(t) {}
};

class PreferencesTest : public app::runtime_system::tree_test::TreeTest {
 protected:
  PreferencesTest() {
    l10n_.config.resources = L10N_RESOURCES;
    l10n_.install();
  }
  void SetUp() override {
    TreeTest::SetUp();
    // Built over the same store as the tree's nodes, once the base SetUp() has run.
    bridge = std::make_shared<orivane::GlobalState::Connectivity>(store());
  }
  void TearDown() override {
    // The controller is bound to the tree's nodes, so it goes before the tree is torn down.
    controller.reset();
    TreeTest::TearDown();
  }

  // Builds a fresh window from the fixture's present state. Tests set the stored values, modifiers
  // and vexaDisplay first, then call this, and may call it again to see how a new window reads
  // changed values. Pointers to controls of the earlier window are dead after the call.
  void open() {
    // The old controller goes first, so two of them are never bound to the same nodes at once.
    controller.reset();
    QXPreferencesEnvironment env;
    env.mainQueue = queue;
    env.defaults = defaults;
    env.connectivity = root->connectivity();
    env.video = root->video();
    env.vexa = root->vexa();
    env.bridgeConnectivity = [this] { return bridge; };
    env.esManager = [this] { return es; };
    env.enableConnectivity = [this](bool on) { trace.push_back(std::string("enableConnectivity ") + (on ? "1" : "0")); };
    env.resetNetworkSecret = [this] { trace.push_back("resetNetworkSecret"); };
    env.toggleServerConnectivity = [this] { trace.push_back("toggleServerConnectivity"); };
    env.restartEncoder = [this] { trace.push_back("restartEncoder"); };
    env.modifiers = [this] { return modifiers; };
    env.vexaDisplay = [this] { return vexaDisplay; };
    controller = std::make_unique<QXPreferencesWindowController>(std::move(env));
  }

  // Picks the item whose data equals the tag, as a user would. QComboBox emits activated() only
  // for user interaction, not for setCurrentIndex(), so it is emitted by hand. An unknown tag
  // gives index -1.
  static void choose(QComboBox* popUp, int tag) {
    popUp->setCurrentIndex(popUp->findData(tag));
    emit popUp->activated(popUp->currentIndex());
  }

  libs::l10n::testing::L10nFixture l10n_;
  std::shared_ptr<platform::foundation::InMemoryUserDefaults> defaults =
      std::make_shared<platform::foundation::InMemoryUserDefaults>();
  std::shared_ptr<orivane::GlobalState::Connectivity> bridge;
  // Must stay declared before es, whose initialiser takes a reference to it; members are
  // initialised in declaration order and destroyed in reverse.
  Trace trace;
  std::shared_ptr<RecordingESManager> es = std::make_shared<RecordingESManager>(trace);
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
  bool vexaDisplay = false;
  std::unique_ptr<QXPreferencesWindowController> controller;
};

// Every tab as drawn: each text readable against its ground, none a placeholder.
TEST_F(PreferencesTest, EveryTabCanBeRead) {
  open();
  controller->showWindow();
  QTabWidget* tabs = controller->tabView();
  ASSERT_NE(tabs, nullptr);
  for (int tab = 0; tab < tabs->count(); ++tab) {
    tabs->setCurrentIndex(tab);
    // Lets the newly chosen page handle its pending layout and paint events before it is examined.
    QCoreApplication::processEvents();
    interface_helpers::testing::expectReadable(*controller->window(), "menu-preferences-" + std::to_string(tab),
                                               SCREENSHOT_DIR, Qt::white);
  }
}

// The localisation menu's Double Length: every text the window's file keys comes from the doubled
// table, the tabs' and the window's title too.
TEST_F(PreferencesTest, DoubleLengthDoublesTheWindowsTexts) {
  open();
  // Both texts are copies, so they remain usable after the second open() destroys this window.
  const QString single = controller->window()->findChild<QCheckBox*>(QStringLiteral("wifiCheckbox"))->text();
  const QString tab = controller->tabView()->tabText(0);
  EXPECT_EQ(single.toStdString(), "Connect over Wi-Fi") << "the English table's text";
  l10n_.defaults->setBool(true, libs::l10n::kQXL10nDoubleLengthKey);
  libs::l10n::QXL10nSetUp(true);
  // Reopened after the setting and the setup call, so the texts compared below belong to a window
  // built with doubling on.
  open();
  QWidget* window = controller->window();
  EXPECT_EQ(window->findChild<QCheckBox*>(QStringLiteral("wifiCheckbox"))->text(), single + single);
  EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("connectionModeLabel"))->text(), QStringLiteral("Network:Network:"));
  EXPECT_EQ(controller->tabView()->tabText(0), tab + tab);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("PreferencesPreferences"));
}

TEST_F(PreferencesTest, BindingsCopyTheStoreAndWriteBack) {
  // All values are stored before open(), so the first group of expectations tests the initial copy
  // from the store to the settings and controls; the click and the slider further down test the
  // opposite direction.
  root->connectivity()->setWifiEnabled(true);
  root->connectivity()->setOfficeMode(true);
  root->video()->setRateControlMode(3);
  root->video()->setManualRateControlMeteredThroughput(2500);
  root->video()->setPreferredCodecMode(2);
  root->vexa()->setTelepromptMode(true);
  open();
  const auto& s = controller->settings();
  EXPECT_TRUE(s.serverConnectivityNetEnabled());
  EXPECT_TRUE(controller->wifiCheckbox()->isChecked());
  EXPECT_TRUE(s.serverConnectivityOfficeMode());
  EXPECT_EQ(s.rateControlMode(), 3u);
  EXPECT_EQ(s.manualRateControlMeteredThroughput(), 2500u);
  EXPECT_EQ(s.preferredCodecMode(), 2u);
  EXPECT_TRUE(s.telepromptMode());
  // The setting counts thousands of bytes: 2500 is formatted as 2,500,000 bytes.
  EXPECT_EQ(controller->manualRateControlLabel()->text().toStdString(),
            orivane::bandwidthStringForBytecount(2500 * 1000));

  // A click on a control reaches the store.
  controller->wifiCheckbox()->click();
  EXPECT_FALSE(s.serverConnectivityNetEnabled());
  // Read without draining the queue: a change made at a control is in the store by the time
  // click() returns, unlike the store-to-control direction, which the next test has to wait for.
  EXPECT_FALSE(root->connectivity()->wifiEnabled());
  auto* slider = controller->window()->findChild<QSlider*>("manualRateControlSlider");
  slider->setValue(4000);
  EXPECT_EQ(root->video()->manualRateControlMeteredThroughput(), 4000u);
}

TEST_F(PreferencesTest, AStoreChangeMadeElsewhereUpdatesItsControl) {
  open();
  // A stored value equal to the settings' starting one still shows.
  EXPECT_TRUE(controller->window()->findChild<QAbstractButton*>("connectionModeHomeButton")->isChecked());
  // isHidden() reports the widget's own state, whereas isVisible() would also be false merely
  // because an ancestor is not shown.
  EXPECT_TRUE(controller->manualRateControlSliderView()->isHidden());
  // Mode 3 is the one that shows the slider, and mode 1 hides it again. A store change reaches the
  // controls through the main queue, so each step drains until the effect appears.
  root->video()->setRateControlMode(3);
  ASSERT_TRUE(drainUntil([&] { return !controller->manualRateControlSliderView()->isHidden(); }));
  root->video()->setRateControlMode(1);
  ASSERT_TRUE(drainUntil([&] { return controller->manualRateControlSliderView()->isHidden(); }));
  root->connectivity()->setWifiEnabled(true);
  ASSERT_TRUE(drainUntil([&] { return controller->wifiCheckbox()->isChecked(); }));
}

TEST_F(PreferencesTest, TeardownLeavesNoBinding) {
  open();
  // Checks first that bindings exist on all three nodes; without this the emptiness expected after
  // the teardown would prove nothing.
  for (const auto* node : std::initializer_list<const runtime_system::QXCoreStateSystem*>{
           root->connectivity().get(), root->video().get(), root->vexa().get()}) {
    EXPECT_FALSE(node->bindings().empty());
  }
  controller.reset();
  for (const auto* node : std::initializer_list<const runtime_system::QXCoreStateSystem*>{
           root->connectivity().get(), root->video().get(), root->vexa().get()}) {
    EXPECT_TRUE(node->bindings().empty());
    EXPECT_TRUE(node->observers().empty());
  }
  // A later store change finds nothing to tell.
  root->connectivity()->setWifiEnabled(true);
  // Runs whatever the change queued, so an observer left behind would be called here, after its
  // controller is gone.
  queue->drain();
}

TEST_F(PreferencesTest, DisplayLimitsReadBackByExactTags) {
  struct Case {
    double width, height, refresh;
    int resolutionTag, refreshTag;
  };
  // A tag is given only for an exact match: 3840 by 2161 is one line off the 4K size and gives 0,
  // as does a refresh of 50, which lies between the choices 45 and 60. Resolution and refresh are
  // matched separately, so 2560 by 1440 at 60 gives 0 and 3.
  const Case cases[] = {
      {0, 0, 0, 0, 0}, {3840, 2160, 30, 1, 1}, {5120, 2880, 45, 2, 2},
      {2560, 1440, 60, 0, 3}, {3840, 2161, 50, 0, 0},
  };
  for (const auto& c : cases) {
    setMaxDisplayResolution(*defaults, {c.width, c.height});
    setMaxDisplayRefresh(*defaults, static_cast<float>(c.refresh));
    open();
    EXPECT_EQ(controller->maxResolutionButton()->currentData().toInt(), c.resolutionTag) << c.width;
    EXPECT_EQ(controller->maxRefreshButton()->currentData().toInt(), c.refreshTag) << c.refresh;
  }
  struct Choice {
    int tag;
    framework::foundation::CGSize size;
    float refresh;
  };
  // Tag 0 follows tag 1 on purpose of order: it has to replace the stored 3840 by 2160 and 30 with
  // no limit. Tag 3 exists for the refresh alone, so the resolution steps are skipped for it and
  // its size is not compared.
  const Choice choices[] = {{2, {5120, 2880}, 45}, {1, {3840, 2160}, 30}, {0, {}, 0}, {3, {}, 60}};
  for (const auto& c : choices) {
    if (c.tag < 3) choose(controller->maxResolutionButton(), c.tag);
    choose(controller->maxRefreshButton(), c.tag);
    if (c.tag < 3) {
      EXPECT_EQ(maxDisplayResolution(*defaults), c.size) << c.tag;
    }
    EXPECT_EQ(maxDisplayRefresh(*defaults), c.refresh) << c.tag;
  }
}

TEST_F(PreferencesTest, MacToMacChoiceStoresTheLinkAndTurnsWiFiOffAndOn) {
  vexaDisplay = true;
  root->connectivity()->setWifiEnabled(true);
  root->connectivity()->setAllowedDataLinkType(3);
  open();
  EXPECT_EQ(controller->mac2macConnectionPopUp()->currentData().toInt(), 3);
  std::vector<bool> wifi;
  // Records each change, because the Wi-Fi flag is true both before and after the choice and its
  // final value would not show the switch off and on. The connection ends with the settings
  // object, which the open() below destroys.
  QObject::connect(&controller->settings(), &QXPreferencesSettings::serverConnectivityNetEnabledChanged,
                   [&] { wifi.push_back(controller->settings().serverConnectivityNetEnabled()); });
  choose(controller->mac2macConnectionPopUp(), 2);
  EXPECT_EQ(root->connectivity()->allowedDataLinkType(), 2u);
  EXPECT_EQ(wifi, (std::vector<bool>{false, true}));
  EXPECT_TRUE(root->connectivity()->wifiEnabled());

  root->connectivity()->setAllowedDataLinkType(0);
  open();
  // A stored 0 matches no item, and the pop-up then shows no selection instead of falling back to
  // its first item.
  EXPECT_EQ(controller->mac2macConnectionPopUp()->currentIndex(), -1);
}

// Segment i stands for bit i, so 0b0101 checks segments 0 and 2. An update from the store only
// ever adds selections here: when bit 2 is cleared, segment 2 stays checked.
TEST_F(PreferencesTest, OverlaySegmentsSelectSetBitsAndLeaveClearOnes) {
  open();
  root->video()->setDebugOverlayFlags(0b0101);
  ASSERT_TRUE(drainUntil([&] { return controller->settings().debugOverlayFlags() == 0b0101; }));
  const auto checked = [&] {
    std::vector<bool> out;
    for (int i = 0; i < controller->tileOverlaySegmentCount(); ++i) {
      out.push_back(controller->tileOverlaySegmentButton(i)->isChecked());
    }
    return out;
  };
  EXPECT_EQ(checked(), (std::vector<bool>{true, false, true, false}));
  root->video()->setDebugOverlayFlags(0b0001);
  ASSERT_TRUE(drainUntil([&] { return controller->settings().debugOverlayFlags() == 0b0001; }));
  EXPECT_EQ(checked(), (std::vector<bool>{true, false, true, false}));

  // A click builds the flags from the selected segments and stores them.
  controller->tileOverlaySegmentButton(3)->click();
  // Segments 0, 2 and 3 are selected, giving 1 + 4 + 8 = 13, or 0b1101. Bit 2 returns because its
  // segment was still checked, although the store held 0b0001.
  EXPECT_EQ(root->video()->debugOverlayFlags(), 0b1101);
}

TEST_F(PreferencesTest, PeerToPeerCheckboxSwitchesBothKeysAndWaitsThreeSeconds) {
  bridge->setP2pConnectivityEnabled(true);
  open();
  EXPECT_TRUE(controller->p2pConnectivityEnabledCheckbox()->isChecked());
  // The flag is set before each open() because the checkbox's state is examined on a new window;
  // this one starts from off, so the first click turns the feature on.
  bridge->setP2pConnectivityEnabled(false);
  open();
  QCheckBox* box = controller->p2pConnectivityEnabledCheckbox();
  const std::string title = "Allow direct connections without a network";
  EXPECT_EQ(box->text().toStdString(), title);
  EXPECT_FALSE(box->isChecked());
  box->click();
  EXPECT_TRUE(bridge->p2pConnectivityEnabled());
  EXPECT_TRUE(bridge->directLinkWifiPriorityEnabled());
  EXPECT_EQ(trace, (Trace{"p2pEnabled 1"}));
  EXPECT_EQ(box->text().toStdString(), title + " (Starting…)");
  EXPECT_FALSE(box->isEnabled());
  // A second click cannot land while it is disabled.
  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_EQ(trace.size(), 1u);
  // The queue's clock moves only when told to, so the limit can be tested exactly: still disabled
  // at 2999 ms, enabled again at 3000 ms with the plain title back.
  queue->advance(2999ms);
  EXPECT_FALSE(box->isEnabled());
  queue->advance(1ms);
  EXPECT_TRUE(box->isEnabled());
  EXPECT_EQ(box->text().toStdString(), title);

  box->click();
  EXPECT_FALSE(bridge->p2pConnectivityEnabled());
  EXPECT_FALSE(bridge->directLinkWifiPriorityEnabled());
  EXPECT_EQ(box->text().toStdString(), title + " (Stopping…)");
  EXPECT_EQ(trace.back(), "p2pEnabled 0");

  // A checkbox already matching the stored flag does nothing.
  queue->advance(3s);
  bridge->setP2pConnectivityEnabled(true);
  box->setChecked(true);
  // Called directly because setChecked() does not emit clicked(). Checkbox and stored flag are
  // both true here, so no wait begins.
  controller->p2pConnectivityEnabledCheckboxHandler();
  EXPECT_TRUE(box->isEnabled());
}

TEST_F(PreferencesTest, HostActions) {
  // The toggle and restart buttons belong to the controls that are hidden without these modifiers.
  modifiers = Qt::AltModifier | Qt::ControlModifier;
  open();
  QPushButton* toggle = controller->toggleConnectivityButton();
  toggle->click();  // off
  toggle->click();  // on
  controller->window()->findChild<QPushButton*>("resetTrustedDevicesButton")->click();
  controller->restartEncoderButton()->click();
  // Each press of the toggle tells the manager before the host, with opposite values: disabled 1
  // goes with enable 0. The single reset click makes two entries, the new secret first and then
  // the connectivity toggle.
  EXPECT_EQ(trace, (Trace{"manuallyDisabled 1", "enableConnectivity 0", "manuallyDisabled 0", "enableConnectivity 1",
                          "resetNetworkSecret", "toggleServerConnectivity", "restartEncoder"}));
}

TEST_F(PreferencesTest, DeveloperModeNeedsAltAndControl) {
  struct Case {
    Qt::KeyboardModifiers modifiers;
    bool developer;
  };
  // Both modifiers are required, but further ones do no harm: the last case adds Shift and still
  // opens the developer window.
  const Case cases[] = {{Qt::NoModifier, false},
                        {Qt::AltModifier, false},
                        {Qt::ControlModifier, false},
                        {Qt::AltModifier | Qt::ControlModifier, true},
                        {Qt::AltModifier | Qt::ControlModifier | Qt::ShiftModifier, true}};
  for (const auto& c : cases) {
    modifiers = c.modifiers;
    open();
    EXPECT_EQ(controller->developerMode(), c.developer) << c.modifiers.toInt();
    const QSize size = controller->window()->size();
    // The developer window is taller by kDeveloperExtraHeight: 375 + 125 = 500. The width stays
    // the same.
    EXPECT_EQ(size, QSize(570, c.developer ? 500 : 375));
    for (QWidget* control :
         std::initializer_list<QWidget*>{controller->toggleConnectivityButton(), controller->tileOverlayTitle(),
                                         controller->tileOverlaySegment(), controller->tileOverlayFrameIdWarningTitle(),
                                         controller->restartEncoderButton(), controller->debugConnectivityTitle(),
                                         controller->debugPerformanceTitle()}) {
      EXPECT_EQ(!control->isHidden(), c.developer) << control->objectName().toStdString();
    }
    // The mode also decides which tab is in front when the window opens.
    EXPECT_EQ(controller->tabView()->currentWidget(),
              c.developer ? controller->performanceTabViewItem() : controller->connectivityTabViewItem());
    EXPECT_EQ(controller->debugConnectivityTitle()->styleSheet().contains("rgba(255, 0, 0, 51)"), c.developer);
  }
}

TEST_F(PreferencesTest, EditionDecidesTheMacTabsAndTheTitle) {
  open();
  // indexOf() gives -1 for a page that is not in the tab widget. The two Mac tabs account for the
  // difference between the 3 tabs here and the 5 below.
  EXPECT_EQ(controller->tabView()->indexOf(controller->mac2iPadTabViewItem()), -1);
  EXPECT_EQ(controller->tabView()->indexOf(controller->mac2MacTabViewItem()), -1);
  EXPECT_EQ(controller->tabView()->count(), 3);
  vexaDisplay = true;
  open();
  EXPECT_EQ(controller->tabView()->count(), 5);
  EXPECT_EQ(controller->window()->windowTitle().toStdString(), "Vexa Display Preferences");
}

TEST_F(PreferencesTest, FloatsOnlyWhileTheApplicationIsActive) {
  open();
  // The raised level is in place straight after open(), before any activation call. The level and
  // the stay-on-top flag change together.
  EXPECT_EQ(controller->windowLevel(), 27);
  EXPECT_TRUE(controller->window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  controller->applicationDidResignActive();
  EXPECT_EQ(controller->windowLevel(), 0);
  EXPECT_FALSE(controller->window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  controller->applicationDidBecomeActive();
  EXPECT_EQ(controller->windowLevel(), 27);
}

// Needs no window or tree, since the limit functions work on the user defaults alone.
TEST(DisplayLimits, UnreadableNumbersGiveNoLimit) {
  platform::foundation::InMemoryUserDefaults defaults;
  defaults.setObject(platform::foundation::PlistValue(std::string("wide")), kMaxDisplayResolutionWidthKey);
  defaults.setDouble(2160, kMaxDisplayResolutionHeightKey);
  // One unusable side voids the whole size: the height of 2160 is valid, yet the text stored as
  // width gives an empty size.
  EXPECT_EQ(maxDisplayResolution(defaults), framework::foundation::CGSize{});
  defaults.setInteger(3840, kMaxDisplayResolutionWidthKey);
  // An integer width and a double height are read alike, so the kind of number stored does not
  // matter.
  EXPECT_EQ(maxDisplayResolution(defaults), (framework::foundation::CGSize{3840, 2160}));
  defaults.setDouble(0, kMaxDisplayResolutionHeightKey);
  // A zero side counts as no limit too, even with the width still at 3840.
  EXPECT_EQ(maxDisplayResolution(defaults), framework::foundation::CGSize{});
  // No refresh was ever stored in these defaults, and a missing value reads as 0, meaning no
  // limit.
  EXPECT_EQ(maxDisplayRefresh(defaults), 0.0f);
}

}  // namespace
}  // namespace app::server_preferences_ui
