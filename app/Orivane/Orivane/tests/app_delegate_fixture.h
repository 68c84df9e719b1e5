// The application delegate over recording fakes: one trace of every call the delegate makes, a
// virtual-clock main queue, in-memory user defaults and a QApplication on the offscreen platform.
#pragma once

#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Orivane/Orivane/qx_app_delegate.h"
#include "app/libs/SelectionManager/ns_screen_extra.h"
#include "app/libs/SelectionManager/qx_selection_manager.h"
#include "app/libs/SelectionManager/qx_selection_state.h"
#include "platform/coregraphics/recording_display_list.h"
#include "platform/coregraphics/tests/fake_screen_display.h"
#include "framework/Networking/Connectivity/qx_host.h"
#include "framework/Runtime/qx_sorvik_core_result.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/manual_main_queue.h"
#include "platform/power/recording_power_events.h"

namespace app::orivane::testing {

using Trace = std::vector<std::string>;

// Makes the one QApplication of the test process on first use and leaves it in place for later
// tests. QApplication keeps references to argc and argv for its whole life, so they are static
// rather than local.
inline void ensureApplication() {
  static int argc = 1;
  static char name[] = "app_delegate_tests";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() == nullptr) new QApplication(argc, argv);
}

// The shown alert's labels and buttons.
inline std::string alertText(const QXAlert& alert, const char* label) {
  auto* found = alert.window()->findChild<QLabel*>(label);
  return found ? found->text().toStdString() : "<none>";
}
// Index 0 clicks the child named "button0". ASSERT_NE leaves only this helper when the button is
// missing: the test is marked failed, but the caller goes on.
inline void press(const QXAlert& alert, int index) {
  auto* button = alert.window()->findChild<QPushButton*>(QString("button%1").arg(index));
  ASSERT_NE(button, nullptr);
  button->click();
}

// A host that does no networking: each call adds one line to the shared trace, so a test can check
// its order against the calls of the other fakes.
class FakeHost final : public ShellHost {
 public:
  explicit FakeHost(Trace& trace) : trace_(trace) {}
  void setDelegate(std::weak_ptr<framework::networking::connectivity::QXHostDelegate>) override { trace_.push_back("host.setDelegate"); }
  void start() override { trace_.push_back("host.start"); }
  void disconnect() override {
    trace_.push_back("host.disconnect");
    // The hook runs after the entry is written, so anything it traces appears after
    // "host.disconnect".
    if (whileDisconnecting) whileDisconnecting();
  }
  void sleep() override { trace_.push_back("host.sleep"); }
  void wake() override { trace_.push_back("host.wake"); }
  void fullStateSyncReset() override { trace_.push_back("host.fullStateSyncReset"); }
  sorvik_runtime_handle* globalState() override {
    trace_.push_back("host.globalState");
    // Only the address counts: it is non-null, which the state-view and save-state entries record.
    // Nothing may read through it as a real runtime.
    return reinterpret_cast<sorvik_runtime_handle*>(&handle_);
  }

  // Runs inside disconnect, on the thread that disconnects: a server that takes its time to stop.
  std::function<void()> whileDisconnecting;

 private:
  Trace& trace_;
  int handle_ = 0;
};

// Records the onboarding calls and answers the delegate's questions from public flags, which a
// test can change at any time after the object is made.
class FakeOnboarding final : public Onboarding {
 public:
  FakeOnboarding(Trace& trace, bool firstConnectionFlow) : trace_(trace), firstConnectionFlow(firstConnectionFlow) {}
  void showWindow() override { trace_.push_back("onboarding.showWindow"); }
  void closeWindow() override { trace_.push_back("onboarding.closeWindow"); }
  bool needsVexaSetup() const override { return needsVexa; }
  void setConnected(bool connected) override { trace_.push_back(connected ? "onboarding.connected" : "onboarding.disconnected"); }
  void showWelcomeWindow(const std::string&, std::function<void(bool)> dontShow) override {
    trace_.push_back("onboarding.welcome");
    // Kept rather than called, so the test decides when, and with which answer, the user's choice
    // arrives.
    dontShowAgain = std::move(dontShow);
  }
  void closeWelcomeWindow() override { trace_.push_back("onboarding.closeWelcome"); }
  bool blockApplicationFromQuitting() const override { return blocksQuitting; }
  void setVexaBoardingError(const std::optional<platform::foundation::QXError>& error) override {
    // The entry carries the error's description, or "none" when the error is being cleared.
    trace_.push_back("onboarding.vexaError " + (error ? error->description : std::string("none")));
  }
  void vexaStateDidChange(std::uint64_t state) override { trace_.push_back("onboarding.vexaState " + std::to_string(state)); }

  Trace& trace_;
  bool firstConnectionFlow;
  bool needsVexa = false;
  bool blocksQuitting = false;
  std::function<void(bool)> dontShowAgain;
};

// Most stages only leave a trace entry, but restoring a selection runs the real selection code
// over the fake displays, so a stored selection can be accepted or refused as in the program.
class FakeBoot final : public BootStages {
 public:
  explicit FakeBoot(Trace& trace) : trace_(trace) {}
  void createFoundationServices(ShellHost&) override { trace_.push_back("services.4.8.9"); }
  StoredSelection storedSelection() override { return stored; }
  // As the program's stages: the screens of the process's list, the stored selection made on the
  // screen named and set through a selection manager.
  bool screenIsValid(const std::string& identifier) override {
    return app::selection_manager::screenWithIdentifier(identifier).has_value();
  }
  bool setScreenSelection(const StoredSelection& selection) override {
    const auto restored = app::selection_manager::QXStoredSelection(selection.screenIdentifier, selection.frame,
                                                                   selection.clientSize);
    // A selection that cannot be rebuilt leaves no trace entry and creates no manager; the caller
    // sees only false.
    if (!restored) return false;
    if (!selections) {
      // The environment takes the main queue installed at this moment, so the fixture's SetUp must
      // have run. It also keeps the address of center, which therefore has to outlive the manager.
      selections = std::make_unique<app::selection_manager::QXSelectionManager>(
          app::selection_manager::QXSelectionManagerEnvironment{platform::dispatch::main_queue(), &center,
                                                                [] { return std::nullopt; }, [] { return false; }});
    }
    selections->setScreenSelection(restored);
    trace_.push_back("selection.restored");
    return true;
  }
  void startEventRendering() override { trace_.push_back("eventRendering.start"); }
  void createVideoEncoderService(ShellHost&) override { trace_.push_back("services.5"); }
  void initializeScreenManager(bool fullscreen) override {
    // Only traced: the fullscreen flag below stays as it was and changes through
    // setScreenManagerFullscreen alone.
    trace_.push_back(fullscreen ? "screenManager.initialize fullscreen" : "screenManager.initialize");
  }
  bool screenManagerIsActive() override { return false; }
  bool screenManagerIsFullscreen() override { return fullscreen; }
  void setScreenManagerFullscreen(bool on) override { fullscreen = on; }
  void activateScreenManager(bool) override {}
  void closeAndDeactivateScreenManager() override { trace_.push_back("screenManager.closeAndDeactivate"); }
  void stopVideoEncoder() override { trace_.push_back("videoEncoder.stop"); }
  void setUseRetinaResolution(bool use) override { trace_.push_back(use ? "retina.on" : "retina.off"); }
  void renderEvent(const std::uint8_t*) override { trace_.push_back("renderEvent"); }
  std::optional<std::int64_t> smoothedMeteredThroughput() override { return 1234; }

  Trace& trace_;
  StoredSelection stored;
  bool fullscreen = false;
  // Declared before selections, so it is destroyed after the manager that holds its address.
  platform::foundation::NotificationCenter center;
  // Made at the first restore, over the screens installed then.
  std::unique_ptr<app::selection_manager::QXSelectionManager> selections;
};

// Builds a delegate whose surroundings are all fakes. A test sets the fields, calls launch or
// launchAndBoot, then reads trace, modals and anonymousIds. Fields that environment() copies, such
// as arguments, closeQRCodeWindow and serverStopWait, must be set before the launch; flags read
// inside the lambdas, such as optionHeld or screenAccess, also take effect when changed later.
class AppDelegateTest : public ::testing::Test {
 public:
  void SetUp() override {
    ensureApplication();
    // The queue is installed before any delegate exists, so code that asks for the main queue gets
    // the manual one.
    platform::dispatch::install_main_queue(queue);
    // Screens are named by their display number: "1" the primary, "2" a taller second display.
    displays->set_displays({platform::coregraphics::fake_screen_display(1, {0, 0, 1920, 1080}),
                            platform::coregraphics::fake_screen_display(2, {1920, 0, 1280, 1440})},
                           1);
    platform::coregraphics::install_screen_display_list(displays);
  }
  void TearDown() override {
    // The delegate goes first, and the drain then runs what is still queued while the fake queue
    // and displays are installed. Uninstalling them earlier would leave that work without them.
    delegate.reset();
    queue->drain();
    platform::coregraphics::install_screen_display_list(nullptr);
    platform::dispatch::install_main_queue(nullptr);
  }

  QXAppDelegateEnvironment environment() {
    QXAppDelegateEnvironment env;
    env.defaults = defaults;
    env.settings.crashReportEndpoint = "https://0123456789abcdef0123456789abcdef@ingest.example/42";
    env.settings.analyticsWriteKey = "write-key";
    env.settings.supportAddress = "help@example.com";
    // Index 1 is not set, so a test can also meet a product without a download page.
    env.settings.downloadPages[0] = "https://example.com/1";
    env.settings.downloadPages[2] = "https://example.com/3";
    env.settings.downloadPages[3] = "https://example.com/4";
    env.releaseName = "1.2.3";
    env.arguments = arguments;
    env.closeQRCodeWindow = closeQRCodeWindow;
    env.sorvikStartup = [this](const char* endpoint, std::size_t a, std::size_t b, const char* release) {
      // The entry says only whether an endpoint was given, not which, followed by the two sizes
      // and the release name.
      trace.push_back(std::string("sorvik_startup ") + (endpoint[0] != 0 ? "endpoint" : "none") + " " +
                      std::to_string(a) + " " + std::to_string(b) + " " + release);
    };
    // The time is the virtual clock's, so an entry ending in "@500" means the clock stood at 500
    // ms when shutdown was called.
    env.sorvikShutdown = [this] { trace.push_back("sorvik_shutdown@" + std::to_string(elapsedMs())); };
    env.setupLogger = [this] {
      trace.push_back("setupLogger");
      // Thrown after the entry is written, so the trace shows the attempt even when it fails.
      if (loggerFails) throw std::runtime_error("no folder");
    };
    env.analyticsInitialize = [this](const std::string& key, const std::string& id) {
      trace.push_back("analytics.init " + key);
      anonymousIds.push_back(id);
    };
    env.analyticsTrack = [this](const char* event) { trace.push_back(std::string("analytics.track ") + event); };
    env.analyticsShutdown = [this] { trace.push_back("analytics.shutdown"); };
    env.sharedHost = [this]() -> std::shared_ptr<ShellHost> {
      trace.push_back("sharedHost");
      // The request is traced in either case; with hostAvailable false the delegate gets a null
      // host.
      return hostAvailable ? host : nullptr;
    };
    env.releaseSharedHost = [this] { trace.push_back("releaseSharedHost"); };
    env.setupStateViews = [this](sorvik_runtime_handle* handle) {
      trace.push_back(handle ? "stateViews" : "stateViews null");
    };
    env.optionKeyHeld = [this] { return optionHeld; };
    env.guessCanAccessScreen = [this](std::function<void(bool)> completion) {
      trace.push_back("guessCanAccessScreen");
      // The answer comes before the call returns, so the delegate must cope with its completion
      // running at once.
      completion(screenAccess);
    };
    env.canPostEvents = [this] { return canPostEvents; };
    env.runModalAlert = [this](const AlertTexts& texts) -> std::int64_t {
      trace.push_back("modal " + texts.message);
      modals.push_back(texts);
      // Answers are used from the front, one per alert. When none is left the alert returns 0, so
      // a test need queue only the answers that differ.
      if (modalAnswers.empty()) return 0;
      const auto answer = modalAnswers.front();
      modalAnswers.pop_front();
      return answer;
    };
    env.openUrl = [this](const std::string& url) { trace.push_back("open " + url); };
    env.revealLogs = [this] { trace.push_back("revealLogs"); };
    // The text is cut to three characters: 0.5 becomes "0.500000" and is traced as "0.5".
    env.relaunch = [this](float seconds) { trace.push_back("relaunch " + std::to_string(seconds).substr(0, 3)); };
    env.activate = [this] { trace.push_back("activate"); };
    env.bundleIsInPlace = [] { return true; };
    env.quitEventLoop = [this] { trace.push_back("quitEventLoop"); };
    env.serverStopWait = serverStopWait;
    env.saveState = [this](sorvik_runtime_handle* handle) { trace.push_back(handle ? "saveState" : "saveState none"); };
    env.runEventLoopFor = [this](std::chrono::milliseconds time) {
      trace.push_back("runEventLoopFor " + std::to_string(time.count()));
      // No real time passes; the queue's virtual clock moves on by the time asked for.
      queue->advance(time);
    };
    env.makeOnboarding = [this](bool first, std::function<void()> reached) -> std::shared_ptr<Onboarding> {
      trace.push_back(first ? "onboarding.create first" : "onboarding.create");
      onboarding = std::make_shared<FakeOnboarding>(trace, first);
      // Copied once, when the delegate creates its onboarding. After that a test changes
      // onboarding->needsVexa instead.
      onboarding->needsVexa = needsVexa;
      // Kept so that the test can report by hand that discovery was reached.
      reachedDiscovery = std::move(reached);
      return onboarding;
    };
    env.boot = boot;
    env.power = power;
    return env;
  }

  // Launches and runs the onboarding decision.
  void launch() {
    delegate = QXAppDelegate::create(environment());
    delegate->applicationDidFinishLaunching();
    // Runs the work the launch queued, so the trace is filled in by the time launch returns.
    queue->drain();
  }
  // A launch that boots at once (a client connected before, both permissions there).
  void launchAndBoot() {
    // Must come before launch, which is when the delegate is built over these defaults. It is the
    // presence of the date that matters here, not its value.
    defaults->setObject(platform::foundation::PlistDate{}, kQXDidConnectFirstTimeDateKey);
    launch();
  }
  // Counted from the virtual clock's epoch, not from the launch.
  std::int64_t elapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(queue->clock()->now().time_since_epoch()).count();
  }
  // The trace entries from the first that starts with `from`.
  Trace traceFrom(const std::string& from) const {
    for (std::size_t i = 0; i < trace.size(); ++i) {
      // Matches by prefix, so "sorvik_shutdown@" finds the entry whatever its time. The result is
      // empty when nothing matches.
      if (trace[i].starts_with(from)) return Trace(trace.begin() + static_cast<std::ptrdiff_t>(i), trace.end());
    }
    return {};
  }

  std::chrono::milliseconds serverStopWait{500};
  std::shared_ptr<platform::dispatch::ManualMainQueue> queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  std::shared_ptr<platform::foundation::InMemoryUserDefaults> defaults =
      std::make_shared<platform::foundation::InMemoryUserDefaults>();
  // Declared before the host and boot fakes, which keep a reference to it: it is made before them
  // and destroyed after them.
  Trace trace;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>(trace);
  std::shared_ptr<FakeBoot> boot = std::make_shared<FakeBoot>(trace);
  std::function<void()> closeQRCodeWindow;
  std::shared_ptr<platform::coregraphics::RecordingDisplayList> displays =
      std::make_shared<platform::coregraphics::RecordingDisplayList>();
  std::shared_ptr<platform::power::RecordingPowerEvents> power = std::make_shared<platform::power::RecordingPowerEvents>();
  std::shared_ptr<FakeOnboarding> onboarding;
  std::function<void()> reachedDiscovery;
  std::vector<std::string> arguments;
  std::vector<std::string> anonymousIds;
  std::vector<AlertTexts> modals;
  std::deque<std::int64_t> modalAnswers;
  bool loggerFails = false;
  bool hostAvailable = true;
  bool optionHeld = false;
  bool screenAccess = true;
  bool canPostEvents = true;
  bool needsVexa = false;
  std::shared_ptr<QXAppDelegate> delegate;
};

}  // namespace app::orivane::testing
