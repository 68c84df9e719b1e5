// Launch, boot, host events and termination of the application delegate over recording fakes.
#include <atomic>
#include <thread>

#include "app/Orivane/Orivane/tests/app_delegate_fixture.h"
#include "app/libs/QRCode/ServerUI/qx_qrcode_server_window_controller.h"
#include "app/libs/L10n/Foundation/qx_l10n.h"

namespace app::orivane::testing {
namespace {

using namespace std::chrono_literals;
using framework::networking::connectivity::QXRemoteHost;

// Empty arguments leave their key out of `infoDictionary` altogether, so a test can present a peer
// that reports no platform string or no bundle identifier. The secret is the same fixed text for
// each peer, which gives the logging test something definite to search for.
QXRemoteHost remoteHost(std::string name, std::string platformString = "", std::string bundle = "") {
  QXRemoteHost remote;
  remote.name = std::move(name);
  remote.secret = "pairing-secret";
  if (!platformString.empty()) remote.infoDictionary["QXDevicePlatformString"] = platformString;
  if (!bundle.empty()) remote.infoDictionary["CFBundleIdentifier"] = bundle;
  return remote;
}

// The launch entries are compared as a prefix of the trace: more may follow them, but nothing may
// be missing, reordered or recorded in between. Setting up the logger comes after the engine's
// startup and before analytics and the host.
TEST_F(AppDelegateTest, LaunchRunsInOrderAndKeepsTheAnalyticsIdentifier) {
  launchAndBoot();
  const Trace expected = {"sorvik_startup endpoint 0 0 1.2.3", "setupLogger", "analytics.init write-key",
                          "analytics.track AppStartup", "sharedHost", "host.globalState", "stateViews",
                          "guessCanAccessScreen", "onboarding.create"};
  // The size is asserted first because the range below would run past the end of a shorter trace.
  ASSERT_GE(trace.size(), expected.size());
  EXPECT_EQ(Trace(trace.begin(), trace.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
  ASSERT_EQ(anonymousIds.size(), 1u);
  EXPECT_EQ(defaults->stringForKey(kQXAnalyticsAnonymousIdKey), anonymousIds[0]);

  // A second launch reads the stored identifier.
  delegate.reset();
  // The defaults store belongs to the fixture and outlives the delegate that was just reset, so
  // this launch finds the identifier that the first one stored there.
  launch();
  ASSERT_EQ(anonymousIds.size(), 2u);
  EXPECT_EQ(anonymousIds[1], anonymousIds[0]);
}

TEST_F(AppDelegateTest, WithoutAWriteKeyAnalyticsStayOff) {
  // The lambda is called on the spot. It takes the fixture's usual environment, changes the one
  // setting under test and hands the result to `create`, so everything else keeps its recording
  // fake.
  delegate = QXAppDelegate::create([this] {
    auto env = environment();
    env.settings.analyticsWriteKey.clear();
    return env;
  }());
  delegate->applicationDidFinishLaunching();
  queue->drain();
  delegate->terminate();
  // The loop runs after `terminate()`, so it covers both ends of the analytics' life: the init and
  // track entries of a launch and the `analytics.shutdown` entry that termination records when a
  // key is present.
  for (const auto& entry : trace) EXPECT_FALSE(entry.starts_with("analytics")) << entry;
}

TEST_F(AppDelegateTest, LoggerFailureAlertsAndQuits) {
  loggerFails = true;
  launch();
  ASSERT_EQ(modals.size(), 1u);
  EXPECT_EQ(modals[0].message, "Fatal error starting logger");
  EXPECT_EQ(modals[0].informative, "Perhaps ~/Library/Logs has bad permissions? Exception: no folder");
  EXPECT_EQ(modals[0].buttons, (std::vector<std::string>{"Quit"}));
  // Checking the last entry shows that the launch stops at the quit: nothing is recorded after it,
  // and no onboarding window is created.
  EXPECT_EQ(trace.back(), "quitEventLoop");
  EXPECT_TRUE(traceFrom("onboarding.create").empty());
}

// Onboarding is skipped in just one row, the second, where all four conditions are favourable.
// Each other row spoils exactly one of them, except the first, which differs from it by the
// missing connection date, so a failure points at a single condition.
TEST_F(AppDelegateTest, OnboardingDecision) {
  struct Case {
    bool connectedBefore, canPost, screen, vexa;
    bool showsOnboarding;
  };
  const Case cases[] = {
      {false, true, true, false, true},   // first launch, whatever the permissions
      {true, true, true, false, false},   // boots at once
      {true, false, true, false, true},   // no input posting
      {true, true, false, false, true},   // screen guess NO
      {true, true, true, true, true},     // display product set-up pending
  };
  for (const auto& c : cases) {
    trace.clear();
    // Each case gets a new store, because a connection date left by an earlier row would turn a
    // first launch into a later one. It has to be in place before `launch()`.
    defaults = std::make_shared<platform::foundation::InMemoryUserDefaults>();
    // A default-constructed date will do: the decision depends on the key being present, as the
    // second row boots with this value.
    if (c.connectedBefore) defaults->setObject(platform::foundation::PlistDate{}, kQXDidConnectFirstTimeDateKey);
    canPostEvents = c.canPost;
    screenAccess = c.screen;
    needsVexa = c.vexa;
    launch();
    const bool shown = !traceFrom("onboarding.showWindow").empty();
    EXPECT_EQ(shown, c.showsOnboarding) << c.connectedBefore << c.canPost << c.screen << c.vexa;
    EXPECT_EQ(delegate->didBoot(), !c.showsOnboarding);
    // The first-connection flow is the shown onboarding without the display product's set-up. The
    // last row therefore shows the window with this flag false, while the second row has it false
    // because nothing is shown.
    EXPECT_EQ(onboarding->firstConnectionFlow, c.showsOnboarding && !c.vexa);
    EXPECT_EQ(delegate->displayUI(), c.showsOnboarding);
    if (!c.showsOnboarding) {
      // The UI follows a direct boot by 500 ms of the queue's virtual time. Stopping at 499 ms and
      // then adding 1 ms pins the delay from both sides.
      queue->advance(499ms);
      EXPECT_FALSE(delegate->displayUI());
      queue->advance(1ms);
      EXPECT_TRUE(delegate->displayUI());
    } else {
      // The flow reaching discovery boots, once.
      reachedDiscovery();
      // Reaching discovery again must not start the host again, which the count of `host.start`
      // entries below verifies.
      reachedDiscovery();
      EXPECT_TRUE(delegate->didBoot());
      EXPECT_EQ(std::count(trace.begin(), trace.end(), "host.start"), 1);
    }
    delegate.reset();
  }
}

TEST_F(AppDelegateTest, BootWiresTheHostAndStartsItLast) {
  // The stored value is the screen identifier, the frame on that screen and the client size, in
  // that order. It has to be set before the boot, which reads it to restore the selection.
  boot->stored = {"2", {{0, 0}, {800, 600}}, {1024, 768}};
  // The argument list is read during the boot; `-fullscreen` is what makes the screen manager's
  // entry below end in `fullscreen`.
  arguments = {"tessaron-drennor", "-fullscreen"};
  launchAndBoot();
  const Trace expected = {"host.setDelegate",     "services.4.8.9", "selection.restored", "eventRendering.start",
                          "services.5",           "screenManager.initialize fullscreen", "host.start"};
  Trace booted;
  // Activation and further requests for the shared host are dropped from the comparison, so their
  // place in the boot is left open. The order of the remaining entries is exact, and `host.start`
  // has to be the last of them: the delegate, services and screen manager must be ready before
  // peers can arrive.
  for (const auto& entry : traceFrom("host.setDelegate")) {
    if (entry != "activate" && entry != "sharedHost") booted.push_back(entry);
  }
  EXPECT_EQ(booted, expected);
  EXPECT_TRUE(power->started());
  // The stored region is the selection, on the second display, before the encoder is made.
  ASSERT_TRUE(boot->selections);
  const auto selection = boot->selections->screenSelection();
  ASSERT_TRUE(selection && selection->screen());
  EXPECT_EQ(selection->screen()->displayID, 2u);
  EXPECT_EQ(selection->frame(), (framework::foundation::CGRect{{0, 0}, {800, 600}}));

  // A second boot does nothing.
  trace.clear();
  // The trace was emptied just before, so any step repeated by the second call would show up in
  // it.
  delegate->boot();
  EXPECT_TRUE(trace.empty());
}

// The limit is exclusive and applies to four lengths: 16 is refused for the width and height of
// the frame and of the client size, each tried alone, while 17 on all of them passes. The last
// three rows keep good sizes and fail on the screen: an unknown number, a name that is not a
// number, and no identifier.
TEST_F(AppDelegateTest, StoredSelectionIsRestoredOnlyOnAValidScreenAboveSixteenPoints) {
  // The fixture's screens: "1" and "2".
  struct Case {
    StoredSelection stored;
    bool restored;
  };
  const Case cases[] = {
      {{"2", {{100, 200}, {640, 480}}, {1024, 768}}, true},
      {{"1", {{300, 100}, {1024, 768}}, {1024, 768}}, true},
      // Above 16 on every side is enough; the manager's repair then makes it its own size.
      {{"1", {{0, 0}, {17, 17}}, {17, 17}}, true},
      {{"2", {{0, 0}, {16, 600}}, {1024, 768}}, false},
      {{"2", {{0, 0}, {800, 16}}, {1024, 768}}, false},
      {{"2", {{0, 0}, {800, 600}}, {16, 768}}, false},
      {{"2", {{0, 0}, {800, 600}}, {1024, 16}}, false},
      {{"3", {{0, 0}, {800, 600}}, {1024, 768}}, false},
      {{"HDMI-1", {{0, 0}, {800, 600}}, {1024, 768}}, false},
      {{std::nullopt, {{0, 0}, {800, 600}}, {1024, 768}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.screenIdentifier.value_or("none") + " " + std::to_string(c.stored.frame.size.width) + "x" +
                 std::to_string(c.stored.frame.size.height) + " client " + std::to_string(c.stored.clientSize.width) +
                 "x" + std::to_string(c.stored.clientSize.height));
    trace.clear();
    // The selection manager of the previous row is dropped, so the assertion further down can
    // succeed only with one made by this row's boot.
    boot->selections.reset();
    boot->stored = c.stored;
    launchAndBoot();
    EXPECT_EQ(!traceFrom("selection.restored").empty(), c.restored);
    if (c.restored) {
      // The selection manager holds the stored region on the stored screen.
      ASSERT_TRUE(boot->selections);
      const auto selection = boot->selections->screenSelection();
      ASSERT_TRUE(selection && selection->screen());
      EXPECT_EQ(app::selection_manager::identifier(*selection->screen()), *c.stored.screenIdentifier);
      // Of the restored rows, the 17-point one alone falls below this bound. Its screen is still
      // checked, but its size is not, since the manager enlarges such a selection; the 640 and
      // 1024 wide rows must come back unchanged.
      if (c.stored.frame.size.width > 64) {
        EXPECT_EQ(selection->frame(), c.stored.frame);
        EXPECT_EQ(selection->clientSize(), c.stored.clientSize);
      }
    }
    delegate.reset();
  }
}

TEST_F(AppDelegateTest, OptionHeldOffersTheFactoryReset) {
  optionHeld = true;
  defaults->setBool(true, "someSetting");
  // Scripted answers are button indexes, in the order in which the alert lists its buttons: 0 is
  // the reset and 1 is Cancel.
  modalAnswers = {1};  // Cancel
  launch();
  ASSERT_EQ(modals.size(), 1u);
  EXPECT_EQ(modals[0].buttons.size(), 2u);
  EXPECT_TRUE(defaults->boolForKey("someSetting"));
  EXPECT_TRUE(traceFrom("relaunch").empty());

  delegate.reset();
  // Without this the search for `guessCanAccessScreen` below would find the entry of the first
  // launch, which lies before the reset, and the order check would fail.
  trace.clear();
  modalAnswers = {0};  // Reset
  launch();
  // The whole store has to be empty once the launch is over, so nothing that was saved before the
  // reset survives it and nothing is written back afterwards.
  EXPECT_TRUE(defaults->dictionaryRepresentation().empty());
  const Trace tail = traceFrom("host.fullStateSyncReset");
  // Two entries are needed because the relaunch is read at index 1. It must directly follow the
  // reset of the synchronised state, with nothing recorded between them.
  ASSERT_GE(tail.size(), 2u);
  EXPECT_EQ(tail[1], "relaunch 2.0");
  // The reset comes before the onboarding decision.
  const auto reset = std::find(trace.begin(), trace.end(), "host.fullStateSyncReset");
  const auto decided = std::find(trace.begin(), trace.end(), "guessCanAccessScreen");
  // If the reset were missing, the search would give the end iterator and this comparison would
  // fail as well.
  EXPECT_LT(reset, decided);
}

// The relaunch ends this process through the termination sequence (posted, as the program's hook
// posts it); the onboarding decision queued meanwhile must not show a window or boot the host.
TEST_F(AppDelegateTest, NothingIsShownOrBootedOnceTheFactoryResetEndsTheProcess) {
  optionHeld = true;
  modalAnswers = {0};  // Reset
  defaults->setObject(platform::foundation::PlistDate{}, kQXDidConnectFirstTimeDateKey);
  delegate = QXAppDelegate::create([this] {
    auto env = environment();
    // Termination is posted instead of called, so the launch that asked for the relaunch returns
    // first and carries on to its permission probe. That leaves a decision pending when the
    // process ends.
    env.relaunch = [this](float) {
      trace.push_back("relaunch");
      queue->post([this] { delegate->terminate(); });
    };
    // The permission probe answers later, after the relaunch's termination.
    env.guessCanAccessScreen = [this](std::function<void(bool)> completion) {
      queue->postAfter(10ms, [completion] { completion(true); });
    };
    return env;
  }());
  delegate->applicationDidFinishLaunching();
  // One second of virtual time covers both the posted termination, which is due at once, and the
  // probe's answer, due at 10 ms. The answer, a yes, therefore reaches a delegate that has already
  // terminated.
  queue->advance(1s);
  // These two checks establish that the relaunch and the termination really took place; the
  // absences tested below would mean little without them.
  EXPECT_FALSE(traceFrom("relaunch").empty());
  EXPECT_FALSE(traceFrom("sorvik_shutdown").empty());
  EXPECT_FALSE(delegate->didBoot());
  EXPECT_TRUE(traceFrom("host.start").empty());
  EXPECT_TRUE(traceFrom("onboarding.showWindow").empty());
  // And a boot asked for directly after the end does nothing.
  delegate->boot();
  EXPECT_FALSE(delegate->didBoot());
  EXPECT_TRUE(traceFrom("services.4.8.9").empty());
}

TEST_F(AppDelegateTest, AProgramMovedWhileRunningAlertsAndQuits) {
  delegate = QXAppDelegate::create([this] {
    auto env = environment();
    // The alert and the quit need no virtual time to pass: draining the queue after the launch is
    // enough for the check to notice the move.
    env.bundleIsInPlace = [] { return false; };
    return env;
  }());
  delegate->applicationDidFinishLaunching();
  queue->drain();
  ASSERT_EQ(modals.size(), 1u);
  EXPECT_EQ(modals[0].message, "Tessaron Drennor was moved");
  EXPECT_EQ(trace.back(), "quitEventLoop");
}

TEST_F(AppDelegateTest, NoHostAtBootAlertsAndQuits) {
  hostAvailable = false;
  launchAndBoot();
  // Without a host there is no global state to ask for, so the `host.globalState` entry that
  // stands at index 5 in a normal launch is absent. The state views move up from index 6 to 5 and
  // are given null.
  EXPECT_EQ(trace[5], "stateViews null");
  ASSERT_EQ(modals.size(), 1u);
  EXPECT_EQ(modals[0].message, "Cannot start Tessaron server");
  EXPECT_EQ(modals[0].informative, "Perhaps another server is running?");
  // The failed boot must end in the quit without having started a host.
  EXPECT_TRUE(traceFrom("host.start").empty());
  EXPECT_FALSE(traceFrom("quitEventLoop").empty());
}

// `sharedHost` preceded by the engine's panic with `reason`, as a failed creation of the host posts it.
std::function<std::shared_ptr<ShellHost>()> panicking(std::function<std::shared_ptr<ShellHost>()> sharedHost,
                                                      std::string reason) {
  // Both arguments are captured by value, so the returned function stays usable after the
  // environment it was built from has changed. The panic is posted before the wrapped function
  // runs, so observers learn the reason before the caller sees the null host.
  return [sharedHost, reason] {
    auto result = std::make_shared<framework::runtime::QXSorvikCoreResult>(SorvikResult{});
    result->setMessage(reason);
    platform::foundation::NotificationCenter::defaultCenter().postNotificationName(
        std::string(framework::runtime::QXSorvikCorePanicNotificationName), result);
    return sharedHost();
  };
}

// A start that fails because a file cannot be opened: the engine's panic comes with each attempt
// to make the host (at launch and at the boot), and each would bring its own alert. One alert,
// the file's, is shown; the boot's "Cannot start" and the second panic show nothing; it quits.
TEST_F(AppDelegateTest, AFileThatCannotBeOpenedAtStartGetsOneAlertAndQuits) {
  // The wrapped `sharedHost` returns null as well, which on its own would lead the boot to its
  // "Cannot start" alert. The test needs that second route open to show that it stays silent.
  hostAvailable = false;
  std::vector<std::string> reasons;
  const AlertTexts fileAlert{"Tessaron Drennor cannot open a file it needs", "/data/store.json: Is a directory.", {"Quit"}};
  delegate = QXAppDelegate::create([&] {
    auto env = environment();
    env.sharedHost = panicking(env.sharedHost, "Error creating server manager: Error loading StateSync");
    // The hook is given the panic's reason word for word. Returning texts replaces the fatal alert
    // with them, while returning nothing, as in the next test, leaves the fatal alert in place.
    env.fileFailureAlert = [&](const std::string& reason) -> std::optional<AlertTexts> {
      reasons.push_back(reason);
      return fileAlert;
    };
    return env;
  }());
  // With a connection date stored the onboarding does not hold back the boot, so draining the
  // queue brings the second attempt to make the host.
  defaults->setObject(platform::foundation::PlistDate{}, kQXDidConnectFirstTimeDateKey);
  delegate->applicationDidFinishLaunching();
  queue->drain();
  ASSERT_EQ(modals.size(), 1u);
  EXPECT_EQ(modals[0].message, fileAlert.message);
  EXPECT_EQ(modals[0].informative, fileAlert.informative);
  EXPECT_EQ(modals[0].buttons, fileAlert.buttons);
  // The number of times the hook is asked is left open; what is fixed is that it was asked and
  // that the first reason is the panic's.
  ASSERT_FALSE(reasons.empty());
  EXPECT_EQ(reasons[0], "Error creating server manager: Error loading StateSync");
  EXPECT_TRUE(traceFrom("revealLogs").empty()) << "not the fatal alert's path";
  EXPECT_FALSE(traceFrom("quitEventLoop").empty());
}

// When no file is at fault, the panic's own alert stays.
TEST_F(AppDelegateTest, APanicAtStartWithNoFileAtFaultKeepsTheFatalAlert) {
  hostAvailable = false;
  delegate = QXAppDelegate::create([&] {
    auto env = environment();
    env.sharedHost = panicking(env.sharedHost, "Error creating server manager: Version of OS is not supported by Sorvik Core");
    env.fileFailureAlert = [](const std::string&) -> std::optional<AlertTexts> { return std::nullopt; };
    return env;
  }());
  delegate->applicationDidFinishLaunching();
  queue->drain();
  // Only the first alert is fixed here, so others may follow it, unlike in the previous test,
  // where a file alert must be the sole one.
  ASSERT_GE(modals.size(), 1u);
  EXPECT_EQ(modals[0].message, "Fatal error in sorvik");
}

// The switch is made on a change and remembered in the defaults. `iPad3,1` records `retina.off`,
// `iPad3,4` then records `retina.on`, and the two `iPad8,1` connections record nothing, as there
// is no longer anything to undo.
TEST_F(AppDelegateTest, ThirdGenerationIPadSwitchesRetinaOffOnceAndAnotherModelBackOn) {
  launchAndBoot();
  trace.clear();
  const char* sequence[] = {"iPad3,1", "iPad3,4", "iPad8,1", "iPad8,1"};
  for (const char* model : sequence) delegate->willConnectToRemoteHost(remoteHost("Pen", model));
  EXPECT_EQ(trace, (Trace{"retina.off", "retina.on"}));
  // The key exists only while the delegate itself holds retina off. Were it left behind, a later
  // connection could take the setting for one that still has to be undone.
  EXPECT_FALSE(defaults->objectForKey(kIPad3NoRetinaFixKey).has_value());
  EXPECT_NE(delegate->clientDevice()->platform(), framework::foundation::QXDevice_iPad3);

  // Without a platform string the device is left as it was.
  delegate->willConnectToRemoteHost(remoteHost("Pen", "", "com.example.tablet"));
  EXPECT_EQ(delegate->clientBundleID(), "com.example.tablet");
  EXPECT_NE(delegate->clientDevice()->platform(), framework::foundation::QXDevice_iPad3);
}

TEST_F(AppDelegateTest, ValidationFailuresShowOneAlertUntilItCloses) {
  launchAndBoot();
  // This code is not the identity mismatch, so the failure takes the general alert and not the one
  // that offers a download.
  const platform::foundation::QXError generic{"QXSessionError", 3001, "bad version"};
  delegate->didFailToValidateRemoteHost(remoteHost("Pen"), generic);
  auto first = delegate->incompatibilityAlert();
  ASSERT_TRUE(first && first->isShown());
  delegate->didFailToValidateRemoteHost(remoteHost("Pen"), generic);
  // The same pointer shows that a second failure neither stacks another alert nor replaces the one
  // on screen.
  EXPECT_EQ(delegate->incompatibilityAlert(), first);

  // Closed by itself after 60 s: cleared, so the next failure is shown again.
  queue->advance(60s);
  // The local `first` keeps the alert alive after the delegate has let go of it, so its state can
  // still be read.
  EXPECT_FALSE(first->isShown());
  EXPECT_EQ(delegate->incompatibilityAlert(), nullptr);
  delegate->didFailToValidateRemoteHost(remoteHost("Pen"), generic);
  ASSERT_NE(delegate->incompatibilityAlert(), nullptr);
  // Pressing the button must clear the delegate's pointer just as the time limit does; otherwise
  // later failures would be swallowed.
  press(*delegate->incompatibilityAlert(), 0);
  EXPECT_EQ(delegate->incompatibilityAlert(), nullptr);
}

TEST_F(AppDelegateTest, IncompatibleApplicationOffersItsDownloadAndQuitsThroughTermination) {
  launchAndBoot();
  trace.clear();
  // The bundle identifier chooses the product named and the page opened, and the peer's own name
  // appears in brackets after the kind of device.
  delegate->didFailToValidateRemoteHost(remoteHost("Anna's iPad", "", "com.tessa-hq.TessaronDrennorMac"),
                                        {"QXSessionError", QXSessionIdentityMissmatchErrorCode, "identity"});
  auto alert = delegate->incompatibilityAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->buttons().size(), 2u);
  EXPECT_NE(alertText(*alert, "informative").find("iPad (Anna's iPad)"), std::string::npos);
  press(*alert, 0);
  // Straight after the click the page is the single thing recorded. The quit comes exactly one
  // second later, shown by 999 ms without a disconnect and one more with it, and it runs the full
  // termination, not a bare exit of the event loop.
  EXPECT_EQ(trace, (Trace{"open https://example.com/3"}));
  queue->advance(999ms);
  EXPECT_TRUE(traceFrom("host.disconnect").empty());
  queue->advance(1ms);
  EXPECT_FALSE(traceFrom("host.disconnect").empty());
  EXPECT_FALSE(traceFrom("sorvik_shutdown").empty());
}

TEST_F(AppDelegateTest, SecondMacClientNamesTheDisplayProduct) {
  launchAndBoot();
  trace.clear();
  // The peer's name is empty here, so the text has to fall back to a general description. The
  // other bundle identifier leads to the other product and its own page, `/4` where the previous
  // test opened `/3`.
  delegate->didFailToValidateRemoteHost(remoteHost("", "", "com.tessa-hq.VexaSecondaryMac"),
                                        {"QXSessionError", QXSessionIdentityMissmatchErrorCode, "identity"});
  auto alert = delegate->incompatibilityAlert();
  ASSERT_TRUE(alert);
  const std::string informative = alertText(*alert, "informative");
  EXPECT_NE(informative.find("other computer running Vexa Secondary"), std::string::npos) << informative;
  press(*alert, 0);
  EXPECT_EQ(trace, (Trace{"open https://example.com/4"}));
}

TEST_F(AppDelegateTest, ConnectStoresTheFirstDateOnceAndWelcomes) {
  launch();
  trace.clear();
  // The host announces a peer before reporting the connection, so the tests make the two calls in
  // this order.
  delegate->willConnectToRemoteHost(remoteHost("Pen"));
  delegate->didConnect();
  const auto first = defaults->objectForKey(kQXDidConnectFirstTimeDateKey);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(trace[0], "onboarding.connected");
  EXPECT_NE(std::find(trace.begin(), trace.end(), "onboarding.welcome"), trace.end());
  // This stands for the user's choice on the welcome page; it is what keeps the welcome out of the
  // second connection below.
  onboarding->dontShowAgain(true);

  delegate->didDisconnect();
  trace.clear();
  queue->advance(5s);
  delegate->didConnect();
  // The date marks the first connection ever, so connecting again must leave the stored value as
  // it is.
  EXPECT_EQ(defaults->objectForKey(kQXDidConnectFirstTimeDateKey), first);
  EXPECT_EQ(std::find(trace.begin(), trace.end(), "onboarding.welcome"), trace.end());
}

TEST_F(AppDelegateTest, ConnectingClosesTheManualConnectionsQRWindow) {
  // The hook calls the real closing function, so the test watches the real window go and not
  // merely an entry in the trace. It is set before the launch so that the delegate is created with
  // it.
  closeQRCodeWindow = [] { app::qrcode::QXCloseQRCodeServerWindow(); };
  launch();
  app::qrcode::QXShowQRCodeServerWindow();
  ASSERT_TRUE(app::qrcode::QXQRCodeServerWindowIsShown());
  delegate->willConnectToRemoteHost(remoteHost("Pen"));
  delegate->didConnect();
  EXPECT_FALSE(app::qrcode::QXQRCodeServerWindowIsShown());
}

TEST_F(AppDelegateTest, StateZeroResetForgetsTheFirstConnection) {
  launchAndBoot();
  // No drain stands between this post and the check, so the delegate has to remove the date while
  // the notification is being delivered.
  platform::foundation::NotificationCenter::defaultCenter().postNotificationName(
      std::string(app::libs::l10n::QXL10nDevelopmentStateZeroResetNotification));
  EXPECT_FALSE(defaults->objectForKey(kQXDidConnectFirstTimeDateKey).has_value());
}

TEST_F(AppDelegateTest, HostCallsReachTheirPieces) {
  launchAndBoot();
  trace.clear();
  EXPECT_EQ(delegate->smoothedMeteredThroughput(), 1234);
  EXPECT_NE(delegate->globalStateSyncCurrentState(), nullptr);
  // On the main thread both notices run at once: their entries are there without draining the
  // queue. The next test covers the same call from another thread, where it has to wait.
  power->prepareForSleep(true);
  power->prepareForSleep(false);
  EXPECT_EQ(trace, (Trace{"host.sleep", "host.wake"}));
}

TEST_F(AppDelegateTest, TheSleepDelayIsHeldUntilTheHostSleptOnTheMainThread) {
  launchAndBoot();
  trace.clear();
  // The flag is written by the watcher and read by the test thread, hence the atomic.
  std::atomic<bool> returned{false};
  std::thread watcher([&] {
    power->prepareForSleep(true);
    returned = true;
  });
  // Until the main thread has run the step, the watcher keeps the delay.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned);
  EXPECT_TRUE(power->inhibited());
  // The queue is drained repeatedly because the watcher may post its step at any moment. Joining
  // the thread without draining would hang, as the watcher returns only after that step has run
  // here.
  while (!returned) {
    queue->drain();
    std::this_thread::yield();
  }
  watcher.join();
  EXPECT_EQ(trace, (Trace{"host.sleep"}));
  // The delay is given up once the host has slept; holding it longer would keep the machine awake.
  EXPECT_FALSE(power->inhibited());
}

TEST_F(AppDelegateTest, ThePairingSecretIsNeverLogged) {
  launchAndBoot();
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  // The platform and the bundle identifier are chosen so that the peer also goes through the
  // retina switch and the identity mismatch, and whatever those routes log is searched too.
  const QXRemoteHost remote = remoteHost("Pen", "iPad3,1", "com.tessa-hq.TessaronDrennorMac");
  delegate->willConnectToRemoteHost(remote);
  delegate->showPairingApproval(remote.name, QXPairingSourceWiFi, remote, [](bool) {});
  delegate->remoteHostCancelledPairing(remote);
  delegate->didFailToValidateRemoteHost(remote, {"QXSessionError", QXSessionIdentityMissmatchErrorCode, "identity"});
  delegate->didConnect();
  const std::string written = ::testing::internal::GetCapturedStderr() + ::testing::internal::GetCapturedStdout();
  // Finding the peer's name proves that log lines were captured at all. The absence of the secret
  // would otherwise also hold for empty output.
  EXPECT_NE(written.find("Pen"), std::string::npos) << "the lines were captured";
  EXPECT_EQ(written.find(remote.secret), std::string::npos) << written;
}

TEST_F(AppDelegateTest, TerminationRunsInOrderWithOneSecondOfEventLoop) {
  launchAndBoot();
  trace.clear();
  // The shutdown entry carries the virtual time at which it was made. Comparing it with the start
  // plus 1000 shows that the engine goes down only after the event loop has had its full second.
  const auto start = elapsedMs();
  EXPECT_TRUE(delegate->terminate());
  const Trace expected = {"saveState",
                          "onboarding.closeWindow",
                          "screenManager.closeAndDeactivate",
                          "host.disconnect",
                          "videoEncoder.stop",
                          "releaseSharedHost",
                          "analytics.shutdown",
                          "runEventLoopFor 1000",
                          "sorvik_shutdown@" + std::to_string(start + 1000),
                          "quitEventLoop"};
  EXPECT_EQ(trace, expected);
  EXPECT_FALSE(power->started());
  EXPECT_FALSE(delegate->serverLeftStopping());
  // Once only.
  trace.clear();
  // A repeated call still reports that quitting is allowed, but it runs none of the steps again.
  EXPECT_TRUE(delegate->terminate());
  EXPECT_TRUE(trace.empty());
}

// A server still starting does not hold the quit: it is left stopping, the store is saved before
// and after the other steps, and the rest of the sequence runs on time.
TEST_F(AppDelegateTest, TerminationDoesNotWaitForAServerThatIsStillStarting) {
  serverStopWait = 100ms;
  launchAndBoot();
  std::promise<void> release;
  std::promise<void> finished;
  // This hook holds the disconnect until the test releases it. The future is shared because a
  // `std::function` needs a copyable target, which a lambda holding a plain future would not be.
  host->whileDisconnecting = [started = release.get_future().share(), &finished] {
    started.wait();
    finished.set_value();
  };
  trace.clear();
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(delegate->terminate());
  const auto took = std::chrono::steady_clock::now() - before;
  // The bound is on real time, since the wait for the server is not on the virtual clock: 100 ms
  // are allowed for it, and two seconds leave room for a slow machine.
  EXPECT_LT(took, 2s) << "the quit waited for the server";
  EXPECT_TRUE(delegate->serverLeftStopping());
  const Trace expected = {"saveState", "onboarding.closeWindow", "screenManager.closeAndDeactivate", "host.disconnect",
                          "videoEncoder.stop", "releaseSharedHost", "analytics.shutdown", "runEventLoopFor 1000",
                          "saveState", "sorvik_shutdown@" + std::to_string(elapsedMs()), "quitEventLoop"};
  EXPECT_EQ(trace, expected);
  release.set_value();
  // The held disconnect uses the local promise `finished`. Waiting for it here keeps the function
  // from returning, and destroying that promise, while the other thread still needs it.
  finished.get_future().wait();
}

TEST_F(AppDelegateTest, QuitIsRefusedWhileTheOnboardingBlocks) {
  launch();
  onboarding->blocksQuitting = true;
  trace.clear();
  // The refusal comes before the first step, so neither the state nor the window is touched. It
  // does not use up the single termination either: the call after unblocking runs the sequence
  // from its beginning.
  EXPECT_FALSE(delegate->terminate());
  EXPECT_TRUE(trace.empty());
  onboarding->blocksQuitting = false;
  EXPECT_TRUE(delegate->terminate());
  ASSERT_GE(trace.size(), 2u);
  EXPECT_EQ(trace[0], "saveState");
  EXPECT_EQ(trace[1], "onboarding.closeWindow");
}

TEST_F(AppDelegateTest, FatalNoticesAlertRevealTheLogsAndQuit) {
  launchAndBoot();
  auto result = std::make_shared<framework::runtime::QXSorvikCoreResult>(SorvikResult{});
  // The message ends up as the reason at the end of the alert's text.
  result->setMessage("disk gone");
  platform::foundation::NotificationCenter::defaultCenter().postNotificationName(
      std::string(framework::runtime::QXSorvikCorePanicNotificationName), result);
  queue->drain();
  ASSERT_EQ(modals.size(), 1u);
  EXPECT_EQ(modals[0].message, "Fatal error in sorvik");
  EXPECT_EQ(modals[0].informative, "Contact help@example.com with your logs. Reason: disk gone");
  EXPECT_EQ(modals[0].buttons, (std::vector<std::string>{"Reveal Logs & Quit"}));
  // Reading the trace from the revealed logs onward checks both that they were opened and that
  // quitting is the last thing done after it.
  const Trace tail = traceFrom("revealLogs");
  ASSERT_FALSE(tail.empty());
  EXPECT_EQ(tail.back(), "quitEventLoop");
}

TEST_F(AppDelegateTest, SettingsThatCannotBeDowngradedOfferQuit) {
  launchAndBoot();
  // Index 1 is the Quit button, so this takes the way out that leaves the settings as they are.
  modalAnswers = {1};
  platform::foundation::NotificationCenter::defaultCenter().postNotificationName(
      std::string(framework::networking::connectivity::QXSorvikStateSyncCantDowngradeNotificationName));
  queue->drain();
  ASSERT_EQ(modals.size(), 1u);
  EXPECT_EQ(modals[0].message, "Incompatible settings");
  EXPECT_EQ(modals[0].buttons, (std::vector<std::string>{"Reset to factory settings", "Quit"}));
  EXPECT_NE(modals[0].informative.find(". \nThis can happen"), std::string::npos);
  EXPECT_EQ(trace.back(), "quitEventLoop");
}

}  // namespace
}  // namespace app::orivane::testing
