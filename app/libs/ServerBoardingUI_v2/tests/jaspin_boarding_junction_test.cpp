/*
 * Checks how the session state, the connection and the edition together decide which pane the
 * onboarding window shows. A session state and an optional error code map to a stage; the
 * coordinator then tests whether that stage is due and shows either its pane or discovery. The
 * tests choose the edition before making the coordinator, show the window before looking at its
 * root, and advance the virtual queue wherever a fade or a timer stands in between. The last tests
 * cover the manual Wi-Fi button, the welcome window and switching Retina on and off.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "app/libs/ServerBoardingUI_v2/tests/jaspin_boarding_fixture.h"

namespace app::server_boarding::testing {
namespace {

using namespace std::chrono_literals;
using namespace tessaron_panes;
using namespace vexa_panes;
using Stage = QXVexaBoardingStage;

// The error code counts in state 4 alone: code 1 gives UnsupportedFirmware, code 2 or no code
// gives Error, while state 1 with code 1 is still Settings. States 1 and 3 share Settings, and the
// unknown state 9 falls back to WaitingForPlug.
TEST(VexaBoardingStage, SessionStatesMapToStages) {
  const struct {
    std::uint64_t state;
    std::optional<std::int64_t> code;
    Stage stage;
  } cases[] = {
      {0, std::nullopt, Stage::WaitingForPlug}, {1, std::nullopt, Stage::Settings},
      {2, std::nullopt, Stage::Configuring},    {3, std::nullopt, Stage::Settings},
      {4, std::nullopt, Stage::Error},          {4, 2, Stage::Error},
      {4, 1, Stage::UnsupportedFirmware},       {1, 1, Stage::Settings},
      {9, std::nullopt, Stage::WaitingForPlug},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QXVexaBoardingStageForVexaState(c.state, c.code), c.stage) << c.state << " " << c.code.value_or(-1);
  }
  EXPECT_EQ(QXVexaBoardingStageName(Stage::UnsupportedFirmware), "UnsupportedFirmware");
  // A value the name lookup does not know yields a text instead of failing, so it can still be
  // logged.
  EXPECT_EQ(QXVexaBoardingStageName(static_cast<Stage>(7)), "Unknown");
}

// The rows cover three rules. WaitingForPlug follows the edition whatever the connection; Settings
// and Configuring need both a connection and a passed product check; Error and UnsupportedFirmware
// need the product check but no connection. None is not due, and neither is the unknown stage 8,
// whose reason stays empty.
TEST_F(JaspinBoardingTest, WhetherAStageIsDueFollowsStageEditionAndConnection) {
  const struct {
    QXBoardingEdition edition;
    Stage stage;
    bool connected;
    bool due;
    const char* reason;
  } cases[] = {
      {kVexaEdition, Stage::WaitingForPlug, false, true, "VexaDisplay() is YES"},
      {kDrawingEdition, Stage::WaitingForPlug, true, false, "VexaDisplay() is NO"},
      {kDrawingEdition, Stage::Configuring, false, false, "connected=NO, product check=YES"},
      {kDrawingEdition, Stage::Configuring, true, true, "connected=YES, product check=YES"},
      {kOlderEdition, Stage::Settings, true, true, "connected=YES, product check=YES"},
      {kOtherEdition, Stage::Settings, true, false, "connected=YES, product check=NO"},
      {kDrawingEdition, Stage::Error, false, true, "Product check passed"},
      {kOtherEdition, Stage::UnsupportedFirmware, false, false, "Product check failed"},
      {kVexaEdition, Stage::None, true, false, "Stage is None"},
      {kVexaEdition, static_cast<Stage>(8), true, false, ""},
  };
  for (const auto& c : cases) {
    useEdition(c.edition);
    // Inside the first-time flow neither setter moves the window.
    auto& made = make(true);
    made.setConnected(c.connected);
    made.setVexaBoardingStage(c.stage);
    // The whole log is compared with a single line below, so the lines written while creating and
    // setting up the coordinator must go first.
    log.clear();
    EXPECT_EQ(made.shouldDisplayVexaBoardingStage(), c.due) << c.reason;
    const std::string line = "shouldDisplayVexaBoardingStage: stage=" +
                             std::string(QXVexaBoardingStageName(c.stage)) + ", result=" + (c.due ? "YES" : "NO") +
                             ", reason=" + c.reason;
    EXPECT_EQ(log.messages(), std::vector<std::string>{line});
  }
}

TEST_F(JaspinBoardingTest, AnErrorShowsFor15SecondsThenTheStageFollowsTheSessionAgain) {
  useEdition(kDrawingEdition);
  auto& made = make(false);
  made.showWindow();
  // The error is set before the state changes because its code picks the stage: 7 leads to Error
  // here, whereas 1 would lead to the firmware pane.
  made.setVexaBoardingError(platform::foundation::QXError{"VX", 7, "The display broke"});
  made.vexaStateDidChange(4);
  EXPECT_EQ(made.vexaBoardingStage(), Stage::Error);
  EXPECT_TRUE(rootIs<VXErrorViewController>());
  EXPECT_EQ(splash().root, made.vexaVC());
  EXPECT_TRUE(splash().closeButtonHidden);
  EXPECT_EQ(made.discoveryVC(), nullptr);
  EXPECT_TRUE(made.errorDismissScheduled());

  vexaState = 1;  // Ready meanwhile: Settings, not due while no tablet is connected
  // Stopping one millisecond short of 15 s shows that the pane is not taken away early; the next
  // millisecond fires the timer. The stage is then read anew from vexaState, which changed without
  // a vexaStateDidChange call.
  queue->advance(14999ms);
  EXPECT_TRUE(rootIs<VXErrorViewController>());
  queue->advance(1ms);
  EXPECT_EQ(made.vexaBoardingStage(), Stage::Settings);
  EXPECT_FALSE(made.errorDismissScheduled());
  EXPECT_TRUE(rootIs<QXDiscoveryViewController>()) << "the stage pane gives way to discovery";
}

TEST_F(JaspinBoardingTest, ErrorCodeOneShowsTheFirmwarePaneWhichStays) {
  useEdition(kDrawingEdition);
  auto& made = make(false);
  made.showWindow();
  made.setVexaBoardingError(platform::foundation::QXError{"VX", 1, "Old firmware"});
  made.vexaStateDidChange(4);
  EXPECT_EQ(made.vexaBoardingStage(), Stage::UnsupportedFirmware);
  EXPECT_TRUE(rootIs<VXUnsupportedFirmwareViewController>());
  EXPECT_FALSE(made.errorDismissScheduled());
  // Twice the time an ordinary error stays up, to show that no dismissal is pending for this
  // stage.
  queue->advance(30s);
  EXPECT_TRUE(rootIs<VXUnsupportedFirmwareViewController>());
}

TEST_F(JaspinBoardingTest, ConnectedSettingsShowTheSettingsPaneWithItsCloseButton) {
  useEdition(kDrawingEdition);
  auto& made = make(false);
  made.showWindow();
  // The connection has to come first: without it Settings is not due, and the window would show
  // discovery instead.
  made.setConnected(true);
  made.vexaStateDidChange(3);
  EXPECT_TRUE(rootIs<VXSettingsViewController>());
  EXPECT_FALSE(splash().closeButtonHidden);
  // Going from Settings to Configuring swaps the pane within the call and hides the close button
  // again, so the button's state belongs to the stage shown and not to the window.
  made.vexaStateDidChange(2);
  EXPECT_TRUE(rootIs<VXConfigViewController>());
  EXPECT_TRUE(splash().closeButtonHidden);
}

TEST_F(JaspinBoardingTest, ConnectingDuringTheFirstFlowGivesDiscoveryInItsConnectedLook) {
  useEdition(kDrawingEdition);
  auto& made = make(true);
  made.showWindow();
  // Long enough for the quote to move on by itself, so the connection arrives while the flow's
  // second pane is showing.
  queue->advance(20s);
  ASSERT_TRUE(rootIs<QXSetupViewController>());
  // Connecting ends the first-time flow at once, but the window changes in two steps. The 920 by
  // 550 window first fades to nothing, and the resize to 650 by 400 and the discovery pane follow
  // when that fade completes 250 ms later.
  made.setConnected(true);
  EXPECT_FALSE(made.firstConnectionFlow());
  EXPECT_EQ(splash().fades.back(), nullptr);
  queue->advance(250ms);
  EXPECT_EQ(splash().sizeChanges.back(), (SizeChange{{650, 400}, true}));
  ASSERT_TRUE(rootIs<QXDiscoveryViewController>());
  const auto& discovery = made.discoveryVC();
  // In the connected look the search animation is stopped, and the title and both help buttons are
  // hidden, as there is no tablet left to look for.
  EXPECT_FALSE(discovery->radioSignalView()->isAnimating());
  EXPECT_TRUE(discovery->titleTextField()->isHidden());
  EXPECT_TRUE(discovery->wifiManualButton()->isHidden());
  EXPECT_TRUE(discovery->connectInfoButton()->isHidden());
}

TEST_F(JaspinBoardingTest, ConnectingWhileTheFlowsPushedPaneShowsAlsoGivesDiscovery) {
  useEdition(kDrawingEdition);
  auto& made = make(true);
  made.showWindow();
  queue->advance(20s);
  ASSERT_TRUE(rootIs<QXSetupViewController>());
  auto pushed = std::make_shared<connect_panes::QXManualWiFiViewController>(paneEnvironments().connect.manualWiFi);
  made.flow()->pushTemporaryPane(pushed);
  // Gives the push time to finish, so that the temporary pane really is the root when the
  // connection arrives.
  queue->advance(5s);
  ASSERT_EQ(splash().root, pushed);
  made.setConnected(true);
  queue->advance(250ms);
  EXPECT_TRUE(rootIs<QXDiscoveryViewController>());
  EXPECT_EQ(splash().size, (CGSize{650, 400}));
}

TEST_F(JaspinBoardingTest, RepeatedSettersDoNothing) {
  useEdition(kDrawingEdition);
  auto& made = make(false);
  made.showWindow();
  // Drops what showWindow logged, so the counts below cover the setters alone.
  log.clear();
  // False and WaitingForPlug are the values the coordinator starts with, so neither call goes
  // anywhere. The first setConnected(true) makes one call and the first None a second; their
  // repeats add nothing.
  made.setConnected(false);
  made.setVexaBoardingStage(Stage::WaitingForPlug);
  EXPECT_EQ(logged("__goToNthConnectionFlowVC called"), 0u);
  made.setConnected(true);
  made.setConnected(true);
  EXPECT_EQ(logged("__goToNthConnectionFlowVC called"), 1u);
  made.setVexaBoardingStage(Stage::None);
  made.setVexaBoardingStage(Stage::None);
  EXPECT_EQ(logged("__goToNthConnectionFlowVC called"), 2u);
}

TEST_F(JaspinBoardingTest, AConnectionWhileAConnectionPaneShowsLeavesItAndLogs) {
  useEdition(kDrawingEdition);
  auto& made = make(false);
  made.showWindow();
  // The pane itself is kept for comparison, because a rebuilt discovery pane would have the same
  // type and pass a type check.
  const auto shown = splash().root;
  log.clear();
  made.setConnected(true);
  // The window moves to discovery if it has no root or shows a stage pane. Here both are NO, so
  // the pane stays, and the disconnection further down takes the same path.
  EXPECT_EQ(logged("__goToNthConnectionFlowVC called: noRootVC=NO, displayingVexaScreen=NO"), 1u);
  EXPECT_EQ(logged("Not going anywhere (conditions not met)"), 1u);
  EXPECT_EQ(splash().root, shown);
  EXPECT_FALSE(made.discoveryVC()->titleTextField()->isHidden()) << "the connected look only when built anew";
  made.setConnected(false);
  EXPECT_EQ(logged("Not going anywhere (conditions not met)"), 2u);
}

TEST_F(JaspinBoardingTest, TheManualWiFiButtonFollowsTheKeyAndOfficeMode) {
  useEdition(kDrawingEdition);
  auto& made = make(false);
  made.showWindow();
  // The pointer is taken once and read after each setter, so the test also relies on the setters
  // updating the pane on show instead of building another.
  auto* button = made.discoveryVC()->wifiManualButton();
  EXPECT_TRUE(button->isHidden()) << "a new discovery pane hides it without the key";
  made.setOfficeMode(true);
  EXPECT_FALSE(button->isHidden()) << "office mode reveals it";
  made.setOfficeMode(false);
  EXPECT_TRUE(button->isHidden());
  // Office mode is off again by now, so this shows that the key is enough by itself.
  made.setShowManualWiFiButton(true);
  EXPECT_FALSE(button->isHidden());
}

TEST_F(JaspinBoardingTest, TheWelcomeWindowShowsOncePerProcessCentredOnItsScreen) {
  useEdition(kDrawingEdition);
  auto& made = make(false);
  std::vector<bool> stored;
  made.showWelcomeWindowWithConnectedClientDevice("Studio tablet", [&stored](bool value) { stored.push_back(value); });
  ASSERT_EQ(windows.size(), 1u);
  WindowRecord& welcome = *windows[0];
  ASSERT_NE(made.welcomeWC(), nullptr);
  EXPECT_TRUE(dynamic_cast<TRWelcomeViewController*>(welcome.root.get()) != nullptr);
  // The window is created at the size of its pane's view, so the pane has to exist before the
  // window does.
  EXPECT_EQ(welcome.createdSize.width, welcome.root->view()->width());
  EXPECT_EQ(welcome.createdSize.height, welcome.root->view()->height());
  EXPECT_TRUE(welcome.white);
  EXPECT_FALSE(welcome.closeButtonHidden);
  EXPECT_EQ(welcome.darkCloseButton, false);
  // Half the window is taken from the screen's centre and the result rounded up: a width of 700
  // would give 960 - 350 = 610.
  EXPECT_EQ(welcome.frame.origin.x, std::ceil(960 - welcome.createdSize.width / 2));
  EXPECT_EQ(welcome.frame.origin.y, std::ceil(540 - welcome.createdSize.height / 2));
  EXPECT_EQ(welcome.shows, 0);
  // Placing the window and showing it are separate steps: the frame is already set above, while
  // showing it and activating the application wait on the queue.
  queue->advance(100ms);
  EXPECT_EQ(welcome.shows, 1);
  EXPECT_EQ(activations, 1);

  // Re-centred on the virtual display's screen once its session reaches Settings.
  virtualDisplayFrame = CGRect{{1920, 0}, {1001, 801}};
  const CGRect centred = welcome.frame;
  made.vexaStateDidChange(2);
  EXPECT_EQ(welcome.frame, centred) << "Configuring moves nothing";
  made.vexaStateDidChange(3);
  // The odd screen size makes the rounding matter. With a width of 700 the origin is 1920 + 500.5
  // - 350 = 2070.5, rounded up to 2071.
  EXPECT_EQ(welcome.frame.origin.x, std::ceil(1920 + 500.5 - welcome.createdSize.width / 2));
  EXPECT_EQ(welcome.frame.origin.y, std::ceil(400.5 - welcome.createdSize.height / 2));
  EXPECT_EQ(welcome.frame.size, welcome.createdSize);

  welcome.closeAction();  // its close button
  EXPECT_EQ(made.welcomeWC(), nullptr);
  EXPECT_EQ(welcome.closes, 1);
  // The coordinator lets go of the window at once, but its destruction is checked only after the
  // queue has run.
  queue->drain();
  EXPECT_TRUE(welcome.destroyed);
  made.showWelcomeWindowWithConnectedClientDevice("Studio tablet", [](bool) {});
  EXPECT_EQ(windows.size(), 1u) << "once per process, even after a close";
  // Closing is also tried with no welcome window open.
  made.closeWelcomeWindow();
}

TEST_F(JaspinBoardingTest, OtherEditionsShowNoWelcome) {
  useEdition(kVexaEdition);
  make(false).showWelcomeWindowWithConnectedClientDevice("Studio tablet", [](bool) {});
  EXPECT_TRUE(windows.empty());
  // The once-per-process token is used up even though no window was made.
  EXPECT_TRUE(tokens->showedWelcome);
}

TEST_F(JaspinBoardingTest, RetinaIsEnabledOnlyWhereTheMachineDrivesTwiceTheTabletOrTheUserConfirms) {
  useEdition(kVexaEdition);
  auto environment = boardingEnvironment();
  std::vector<CGSize> asked;
  std::vector<bool> reconfigured;
  bool supported = true;
  bool confirmed = false;
  environment.clientScreenSize = [] { return CGSize{1180, 820}; };
  // The machine is asked about twice the tablet's size in both directions: 1180 by 820 becomes
  // 2360 by 1640.
  environment.supportsResolution = [&](CGSize pixels) {
    asked.push_back(pixels);
    return supported;
  };
  environment.confirmRetinaWarning = [&] { return confirmed; };
  environment.reconfigureForRetina = [&](bool retina, vexa::QXVexaSessionManager::Reconfigured done) {
    // The result is reported from within the call, so the enable checks below need no draining.
    reconfigured.push_back(retina);
    done(true, std::nullopt);
  };
  auto& made = make(false, environment);
  made.vexaEnableRetina();
  EXPECT_EQ(asked, std::vector<CGSize>{(CGSize{2360, 1640})});
  EXPECT_EQ(reconfigured, std::vector<bool>{true});
  EXPECT_EQ(logged("setAppleSiliconEnabled DONE result:1 err:(null)"), 1u);
  // With the resolution unsupported the user's answer decides: a refusal logs and leaves the count
  // at one, and a confirmation reconfigures a second time.
  supported = false;
  made.vexaEnableRetina();
  EXPECT_EQ(logged("iPad not eligible for Retina"), 1u);
  EXPECT_EQ(reconfigured.size(), 1u);
  confirmed = true;
  made.vexaEnableRetina();
  EXPECT_EQ(reconfigured.size(), 2u);

  // Disabling shows its pane as a modal on the onboarding window, so that window has to exist
  // first.
  made.showWindow();
  made.vexaDisableRetina();
  EXPECT_EQ(reconfigured.back(), false);
  EXPECT_TRUE(dynamic_cast<VXDisableRetinaViewController*>(splash().modal.get()) != nullptr);
  // The reconfiguration has already reported success, yet the modal is still up until the queue
  // runs, because its dismissal is posted.
  queue->drain();
  EXPECT_EQ(splash().modal, nullptr) << "dismissed on success";

  // Dropping the fixture's pointer is enough to make the delegate nil, so the coordinator does not
  // keep it alive.
  delegate.reset();
  made.vexaDisableRetina();
  EXPECT_EQ(logged("Delegate is nil. Required to disable retina"), 1u);
}

}  // namespace
}  // namespace app::server_boarding::testing
