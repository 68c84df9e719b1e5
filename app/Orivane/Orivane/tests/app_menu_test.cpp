// The application menu over recording fakes: optional menus by user default, the size actions,
// the connection-gated beeps, the window actions and the internal actions.
#include "app/Orivane/Orivane/app_menu.h"
#include "app/Orivane/Orivane/logs_folder.h"

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "app/libs/AboutUI/qx_about_window_controller.h"
#include "app/libs/ScreenManagerUI/Animations/qx_frame_animation.h"
#include "app/libs/ScreenManagerUI/ScreenManager/qx_screen_manager.h"
#include "app/libs/SelectionManager/qx_selection_manager.h"
#include "platform/coregraphics/pointer.h"
#include "platform/coregraphics/recording_display_list.h"
#include "platform/coregraphics/tests/fake_screen_display.h"
#include "app/libs/SorvikStatsUI/qx_stats_window_controller.h"
#include "app/Orivane/Orivane/qt_main_queue.h"
#include "platform/dispatch/manual_main_queue.h"
#include "platform/foundation/user_defaults.h"

namespace app::orivane {
namespace {

using namespace std::chrono_literals;
using framework::foundation::CGRect;
using framework::foundation::CGSize;
using Trace = std::vector<std::string>;

// The action returned by menuItem belongs to the QMenu held here, so it is valid only while the
// fake lives. The name becomes that action's text, which is what menuTitles reads.
struct FakeMenu final : QXOptionalMenu {
  explicit FakeMenu(const char* name) : menu(name) {}
  QAction* menuItem() const override { return menu.menuAction(); }
  QMenu menu;
};

class AppMenuTest : public ::testing::Test {
 protected:
  // One application serves the whole suite and is created only when none exists yet. The arguments
  // are static because QApplication keeps using them after this function returns.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "app_menu_test";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) new QApplication(argc, argv);
  }

  // Builds a menu whose environment is wired to the fixture's members. Most of the callbacks
  // capture this and read the members when called, so a test can change connected_, wifi_ or
  // answer_ after the menu is made and the next action sees the new value.
  std::unique_ptr<QXAppMenu> make(const std::function<void(QXAppMenuEnvironment&)>& adjust = {}) {
    QXAppMenuEnvironment env;
    env.defaults = defaults_;
    env.mainQueue = queue_;
    env.connected = [this] { return connected_; };
    env.beep = [this] { trace_.push_back("beep"); };
    env.openUrl = [this](const std::string& url) { trace_.push_back("open " + url); };
    // Only the message of the alert is recorded, followed by the scripted answer, so the traces
    // show which alert ran and where it stood among the other calls.
    env.runModalAlert = [this](const AlertTexts& texts) {
      trace_.push_back("alert " + texts.message);
      return answer_;
    };
    env.vexaDisplay = [] { return false; };
    env.screenManagerExists = [this] { return booted_; };
    env.currentSelection = [this] { return selection_; };
    env.setSelection = [this](const QXScreenSelection::Ptr& s) {
      selection_ = s;
      trace_.push_back("select");
    };
    // The frame is fixed, whatever the client size or screen, so the size tests can count on 1000
    // x 600 at (100, 100).
    env.zoom100Selection = [](CGSize client, const QXScreenSelection::Screen& screen) {
      auto s = std::make_shared<QXScreenSelection>();
      s->setScreen(screen);
      s->setClientSize(client);
      s->setFrame({{100, 100}, {1000, 600}});
      return s;
    };
    env.isFullscreen = [this] { return fullscreen_; };
    env.setFullscreen = [this](bool on) { fullscreen_ = on; };
    env.activateScreenManager = [this](bool on) { trace_.push_back(on ? "activate" : "deactivate"); };
    env.selectionWindowScreenSize = [this] { return screenSize_; };
    env.random = [this] { return random_; };
    env.preferencesWindowOpen = [this] { return preferencesOpen_; };
    env.openPreferences = [this] {
      preferencesOpen_ = true;
      trace_.push_back("preferences");
    };
    env.makeAbout = [] { return std::make_unique<app::about_ui::QXAboutWindowController>(); };
    env.makeFeedback = [] { return std::make_unique<app::about_ui::QXFeedbackWindowController>(""); };
    // Returns a null controller: the tests only need to see that a stats window was asked for.
    env.makeStats = [this] {
      trace_.push_back("stats made");
      return std::unique_ptr<app::stats_ui::QXStatsWindowController>();
    };
    env.wifiEnabled = [this] { return wifi_; };
    env.logFilePath = [] { return std::optional<std::string>("/logs/my app#1/app.log"); };
    env.revealFolder = [this](const std::filesystem::path& folder) { trace_.push_back("reveal " + folder.string()); };
    env.generateReport = [this] { return report_; };
    // Tasks are kept here and not run, so a test can look at the menu while a report counts as
    // running. finishReports runs them.
    env.runInBackground = [this](std::function<void()> task) { background_.push_back(std::move(task)); };
    env.uninstallKext = [this] { return removed_; };
    env.isKextLoaded = [this] { return loaded_; };
    env.restartComputer = [this] {
      trace_.push_back("restart");
      return true;
    };
    env.makeL10nMenu = [] { return std::make_unique<FakeMenu>("L10n"); };
    env.makeInternalMenu = [] { return std::make_unique<FakeMenu>("Internal"); };
    env.makeVexaMenu = [] { return std::make_unique<FakeMenu>("Vexa"); };
    env.makeVexaTestMenu = [] { return std::make_unique<FakeMenu>("VexaTest"); };
    env.log = [this](auto, auto, auto, const std::string& line) { lines_.push_back(line); };
    // The fixture-wide adjustment comes first and the argument of make second, so the argument
    // wins where both set the same field.
    if (adjust_) adjust_(env);
    if (adjust) adjust(env);
    return std::make_unique<QXAppMenu>(std::move(env));
  }
  // The order of these calls is the order menuTitles expects: Vexa before L10n, L10n before
  // Internal, VexaTest last.
  void installAll(QXAppMenu& menu) {
    menu.__vexaMenu();
    menu.__l10nMenu();
    menu.__internalMenu();
    menu.__vexaTestMenu();
  }
  // Picks out the optional menus: entries with a submenu but without the "mainMenuTitleKey"
  // property. Submenus that carry the property are left out.
  std::vector<std::string> menuTitles(QXAppMenu& menu) {
    std::vector<std::string> titles;
    for (QAction* a : menu.menu()->actions()) {
      if (a->menu() != nullptr && a->property("mainMenuTitleKey").isNull()) titles.push_back(a->text().toStdString());
    }
    return titles;
  }

  std::shared_ptr<platform::foundation::InMemoryUserDefaults> defaults_ =
      std::make_shared<platform::foundation::InMemoryUserDefaults>();
  std::shared_ptr<platform::dispatch::ManualMainQueue> queue_ = std::make_shared<platform::dispatch::ManualMainQueue>();
  Trace trace_;
  std::vector<std::string> lines_;
  // A test starts connected and booted, with Wi-Fi off and no window open, and changes only what
  // it is about.
  bool connected_ = true, booted_ = true, fullscreen_ = false, preferencesOpen_ = false, wifi_ = false;
  bool removed_ = false, loaded_ = false;
  std::int64_t answer_ = 1;
  std::uint32_t random_ = 0;
  CGSize screenSize_{1440, 900};
  std::optional<std::string> report_;
  std::vector<std::function<void()>> background_;
  std::function<void(QXAppMenuEnvironment&)> adjust_;
  // Runs the reports started so far, then their endings on the main queue.
  void finishReports() {
    // The list is emptied before the tasks run, so a task that starts another report adds to a
    // fresh list and not to the one being walked. The drain comes last because a report's ending
    // is posted to the main queue by its task.
    auto tasks = std::exchange(background_, {});
    for (auto& task : tasks) task();
    queue_->drain();
  }
  // The starting selection is 4 : 3 (1024 x 768). The random resizing test derives its heights
  // from this ratio.
  QXScreenSelection::Ptr selection_ = [] {
    auto s = std::make_shared<QXScreenSelection>();
    s->setClientSize({1024, 768});
    s->setFrame({{0, 0}, {1024, 768}});
    return s;
  }();
};

TEST_F(AppMenuTest, OptionalMenusFollowTheirUserDefaults) {
  struct Case {
    std::vector<const char*> keys;
    std::vector<std::string> menus;
  };
  // The internal key alone brings two menus, L10n and Internal, while IncludeL10n brings only its
  // own.
  const std::vector<Case> cases = {
      {{}, {}},
      {{"IncludeL10n"}, {"L10n"}},
      {{"IncludeInternalDebugMenu"}, {"L10n", "Internal"}},
      {{"IncludeVexaMenu", "VexaTestMenu"}, {"Vexa", "VexaTest"}},
  };
  for (const auto& c : cases) {
    // The same defaults object serves all the cases, so the keys of the case before are removed
    // first.
    for (const char* key : {"IncludeL10n", "IncludeInternalDebugMenu", "IncludeVexaMenu", "VexaTestMenu"}) {
      defaults_->removeObjectForKey(key);
    }
    for (const char* key : c.keys) defaults_->setBool(true, key);
    auto menu = make();
    installAll(*menu);
    EXPECT_EQ(menuTitles(*menu), c.menus) << c.menus.size();
    // The last case also has two menus, but its second is VexaTest, so the flag must be false
    // there. The size is tested first so that index 1 is read only when it exists.
    EXPECT_EQ(menu->includeDebugMenu(), c.menus.size() == 2 && c.menus[1] == "Internal");
  }
}

TEST_F(AppMenuTest, ItemsComeFromTheLocalisedTitlesWithPreferencesFirst) {
  auto menu = make();
  EXPECT_EQ(menu->menu()->actions().front()->text().toStdString(), "Preferences…");
  EXPECT_EQ(menu->item("mainMenu/size/fullScreen")->text().toStdString(), "Full Screen");
  // No support page in these settings, no driver on this system, no QR-code window yet.
  EXPECT_FALSE(menu->item("mainMenu/help/support")->isVisible());
  EXPECT_FALSE(menu->item("mainMenu/help/uninstallRetina")->isVisible());
  EXPECT_FALSE(menu->item("mainMenu/manualConnection")->isEnabled());
}

TEST_F(AppMenuTest, HalfSizeCentresHalfOfTheNativeSelection) {
  auto menu = make();
  menu->halfSizeAction();
  ASSERT_TRUE(selection_);
  // Half of 1000 x 600 is 500 x 300. Centred in the native frame, its origin is 100 + (1000 - 500)
  // / 2 = 350 and 100 + (600 - 300) / 2 = 250.
  EXPECT_EQ(selection_->frame(), (CGRect{{350, 250}, {500, 300}}));
  // Going back to native after the half size gives the whole 1000 x 600 again, so the result
  // doesn't build on the frame currently selected.
  menu->nativeSizeAction();
  EXPECT_EQ(selection_->frame(), (CGRect{{100, 100}, {1000, 600}}));
}

TEST_F(AppMenuTest, ConnectionGatedActionsBeepInsteadOfActing) {
  connected_ = false;
  auto menu = make();
  menu->nativeSizeAction();
  menu->halfSizeAction();
  menu->fullscreenAction(menu->item("mainMenu/size/fullScreen"));
  menu->showNetworkStats();
  // One beep for each of the four calls and nothing else: no "select" and no "stats made" means
  // none of them acted.
  EXPECT_EQ(trace_, (Trace{"beep", "beep", "beep", "beep"}));
  EXPECT_FALSE(fullscreen_);
  // Connected, the manual connection beeps instead.
  connected_ = true;
  trace_.clear();
  menu->manualConnectionAction();
  EXPECT_EQ(trace_, Trace{"beep"});
}

// The item drives a real screen manager over one 1920 x 1080 display, its animations on the
// test's virtual clock.
TEST_F(AppMenuTest, FullScreenTwiceReturnsTheTitle) {
  auto displays = std::make_shared<platform::coregraphics::RecordingDisplayList>(
      std::vector{platform::coregraphics::fake_screen_display(1, {0, 0, 1920, 1080})}, 1);
  // The display list, the main queue and the animation environment are installed process-wide. All
  // three are taken out at the end of the test so that later tests don't run on them.
  platform::coregraphics::install_screen_display_list(displays);
  platform::dispatch::install_main_queue(queue_);
  // The last function is how an animation is waited for: it moves the virtual clock on in 5 ms
  // steps until the animation reports its end, so no real time passes. It holds its own copy of
  // the queue pointer.
  app::screen_manager_ui::QXInstallAnimationEnvironment(
      {queue_, queue_->clock(), [] { return false; }, [queue = queue_](const std::function<bool()>& finished) {
         while (!finished()) queue->advance(5ms);
       }});
  platform::foundation::NotificationCenter center;
  app::selection_manager::QXSelectionManager selections(
      {queue_, &center, [] { return std::nullopt; }, [] { return false; }});
  app::screen_manager_ui::QXScreenManagerEnvironment managed;
  managed.mainQueue = queue_;
  managed.selectionManager = &selections;
  managed.notificationCenter = &center;
  managed.pointer = std::make_shared<platform::coregraphics::ScriptedPointer>();
  managed.applicationIsActive = [] { return true; };
  managed.activateApplication = [] {};
  managed.hideApplication = [] {};
  {
    // The manager lives in an inner block so that it is gone before the process-wide environment
    // it runs on is taken out below.
    auto manager = app::screen_manager_ui::QXScreenManager::create(std::move(managed));
    manager->initialize();
    // Works on a copy of the current selection and then sets it as a new one, so the selection
    // manager is given a different object and not one changed behind its back.
    auto region = std::make_shared<QXScreenSelection>(*selections.screenSelection());
    region->setFrame({{300, 200}, {1024, 768}});
    selections.setScreenSelection(region);
    // Read back from the selection manager after the set, so the return from full screen is
    // compared with the frame it really held.
    const CGRect before = selections.screenSelection()->frame();

    // These callbacks refer to the local manager. The menu is declared after it and so destroyed
    // before it, which keeps the references valid for the menu's whole life.
    auto menu = make([&](QXAppMenuEnvironment& env) {
      env.isFullscreen = [&] { return manager->isFullscreen(); };
      env.setFullscreen = [&](bool on) { manager->setFullscreen(on); };
    });
    QAction* item = menu->item("mainMenu/size/fullScreen");
    item->trigger();
    // Moves the virtual clock far enough for the transition to finish before the state and the
    // frame are looked at.
    queue_->advance(2s);
    EXPECT_TRUE(manager->isFullscreen());
    // The whole screen at the tablet's 4 : 3, centred: 1920 x 1440 reaching 180 over each edge.
    EXPECT_EQ(selections.screenSelection()->frame(), (CGRect{{0, -180}, {1920, 1440}})) << "the region is the whole screen";
    EXPECT_EQ(item->text().toStdString(), "Exit Full Screen");
    item->trigger();
    queue_->advance(2s);
    EXPECT_FALSE(manager->isFullscreen());
    EXPECT_EQ(selections.screenSelection()->frame(), before) << "back to the region";
    EXPECT_EQ(item->text().toStdString(), "Full Screen");
    // Deactivates and then lets a virtual second pass, so that work still queued by the manager
    // can run while it exists.
    manager->deactivate();
    queue_->advance(1s);
  }
  app::screen_manager_ui::QXInstallAnimationEnvironment({});
  platform::dispatch::install_main_queue(nullptr);
  platform::coregraphics::install_screen_display_list(nullptr);
}

TEST_F(AppMenuTest, WindowsOpenOnceAndBeepBeforeTheBoot) {
  booted_ = false;
  auto menu = make();
  menu->preferencesAction();
  menu->aboutAction();
  EXPECT_EQ(trace_, (Trace{"beep", "beep"}));
  EXPECT_EQ(menu->aboutWC(), nullptr);

  booted_ = true;
  trace_.clear();
  // The first call opens the window and sets preferencesOpen_ through the fake. The second finds
  // it open, so the trace keeps a single entry.
  menu->preferencesAction();
  menu->preferencesAction();
  EXPECT_EQ(trace_, Trace{"preferences"});
  preferencesOpen_ = false;  // closed
  menu->preferencesAction();
  EXPECT_EQ(trace_, (Trace{"preferences", "preferences"}));

  menu->aboutAction();
  // Kept for comparison only. The next aboutAction replaces the controller, so this pointer must
  // not be followed afterwards.
  const auto* first = menu->aboutWC();
  menu->aboutAction();
  EXPECT_NE(menu->aboutWC(), nullptr);
  EXPECT_NE(menu->aboutWC(), first);
  menu->feedbackAction();
  EXPECT_NE(menu->feedbackWC(), nullptr);

  trace_.clear();
  // The factory returns null here, so this also runs the action with a controller that was never
  // made.
  menu->showNetworkStats();
  EXPECT_EQ(trace_, Trace{"stats made"});
}

TEST_F(AppMenuTest, AClosedFeedbackWindowIsLetGoAfterItsCloseHasRun) {
  auto menu = make();
  menu->feedbackAction();
  auto* first = menu->feedbackWC();
  ASSERT_NE(first, nullptr);
  QWidget* window = first->window();
  ASSERT_TRUE(window->isVisible());
  // The expected log line is put together while the window exists, because it contains the
  // window's address and the window is gone by the time the lines are counted.
  const std::string line = fmt::format("notification.object: {}", static_cast<const void*>(window));
  window->close();
  // Closing only posts the release to the main queue. Destroying the controller at once would
  // delete the window while its own close() is still running.
  EXPECT_EQ(menu->feedbackWC(), first) << "not let go inside its own close";
  queue_->drain();
  EXPECT_EQ(menu->feedbackWC(), nullptr);
  EXPECT_EQ(std::count(lines_.begin(), lines_.end(), line), 1);

  // Shown again before the close was answered, the window stays; replaced, the old close reaches
  // nothing of the new one.
  menu->feedbackAction();
  auto* second = menu->feedbackWC();
  ASSERT_NE(second, nullptr);
  second->window()->close();
  // The close has already posted its answer, but the window is visible again when the drain runs
  // it, so the controller must stay.
  second->window()->show();
  queue_->drain();
  EXPECT_EQ(menu->feedbackWC(), second);
  second->window()->close();
  // Replaces the second controller while the answer to its close is still queued. After the drain
  // the third must be untouched, so that answer has to tell the closed window from the current
  // one. The pointer second is not to be used from here on.
  menu->feedbackAction();
  auto* third = menu->feedbackWC();
  queue_->drain();
  EXPECT_EQ(menu->feedbackWC(), third);
  EXPECT_TRUE(third->window()->isVisible());
  lines_.clear();
  // A close answered after the menu went reaches nothing.
  third->window()->close();
  // The menu goes with the answer to the close still in the queue. Draining then must neither
  // reach the destroyed menu nor write a log line.
  menu.reset();
  EXPECT_NO_FATAL_FAILURE(queue_->drain());
  EXPECT_TRUE(lines_.empty());
}

TEST_F(AppMenuTest, ManualConnectionWithWiFiOffHidesTheSelectionForItsAlert) {
  connected_ = false;
  auto menu = make();
  menu->manualConnectionAction();
  // The order is the point: the screen manager is deactivated before the modal alert and activated
  // again only once the alert has been answered.
  EXPECT_EQ(trace_, (Trace{"deactivate", "alert Wi-Fi is off", "activate"}));
  // With Wi-Fi on the QR-code window is not built yet: nothing happens.
  wifi_ = true;
  trace_.clear();
  menu->manualConnectionAction();
  EXPECT_TRUE(trace_.empty());
}

TEST_F(AppMenuTest, DriverRemovalAlertsByOutcome) {
  struct Case {
    bool removed, loaded;
    std::int64_t answer;
    Trace trace;
  };
  // A failed removal gives its own alert. After a successful one, a kext that is still loaded
  // calls for a restart, and the computer restarts only on answer 0: the third row answers 1 and
  // its trace ends with the alert.
  const std::vector<Case> cases = {
      {false, false, 0, {"alert Removal failed"}},
      {true, false, 0, {"alert Driver removed"}},
      {true, true, 1, {"alert Restart required"}},
      {true, true, 0, {"alert Restart required", "restart"}},
  };
  for (const auto& c : cases) {
    removed_ = c.removed, loaded_ = c.loaded, answer_ = c.answer;
    trace_.clear();
    // Each case gets a fresh menu, used for one call. The outcome comes from the members set just
    // above, which the callbacks read during the call.
    make()->uninstallRetinaDriverAction();
    EXPECT_EQ(trace_, c.trace);
  }
}

TEST_F(AppMenuTest, LogsReportAndAddressesOpenInTheDesktop) {
  auto menu = make();
  menu->revealLogsAction();
  // report_ is still empty here, so this run ends in failure: it logs a line and reveals nothing.
  menu->generateDiagnosticReportAction();
  finishReports();
  report_ = "/reports/r_1.zip";
  // A second report can start because finishReports has run the first one to its end, including
  // the part on the main queue.
  menu->generateDiagnosticReportAction();
  finishReports();
  menu->launchUrl(std::nullopt);
  menu->launchUrl("https://example.org/x");
  // Five actions leave three entries: the failed report and the address that is std::nullopt add
  // nothing. What is revealed is the folder of the report, not the zip file.
  EXPECT_EQ(trace_, (Trace{"reveal /logs/my app#1", "reveal /reports", "open https://example.org/x"}));
  // Every caller reveals the folder of the file the logger writes; none before it writes one.
  EXPECT_EQ(QXLogsFolder(std::optional<std::string>("/state/Tessaron/TessaronDrennor/TessaronDrennor.log")),
            std::filesystem::path("/state/Tessaron/TessaronDrennor"));
  EXPECT_FALSE(QXLogsFolder(std::nullopt));
  EXPECT_FALSE(QXLogsFolder(std::optional<std::string>("")));
  // A folder's name stays whole in the URL the file viewer gets.
  const QUrl url = QXFolderUrl("/logs/my app#1");
  EXPECT_TRUE(url.isLocalFile());
  EXPECT_EQ(url.toLocalFile().toStdString(), "/logs/my app#1");
  EXPECT_EQ(std::count(lines_.begin(), lines_.end(), "Failed to generate report"), 1);
  EXPECT_EQ(std::count(lines_.begin(), lines_.end(), "Successfully generated report to /reports/r_1.zip"), 1);
}

TEST_F(AppMenuTest, TheReportRunsInTheBackgroundWithItsItemDisabledUntilItEnds) {
  auto menu = make();
  report_ = "/reports/r_2.zip";
  QAction* entry = menu->item("mainMenu/help/diagnosticReport");
  ASSERT_NE(entry, nullptr);
  menu->generateDiagnosticReportAction();
  EXPECT_FALSE(entry->isEnabled());
  EXPECT_TRUE(menu->diagnosticReportRunning());
  EXPECT_TRUE(trace_.empty()) << "nothing waited for on the main thread";
  // Asked for again while the first report is running, the action must not queue a second task.
  menu->generateDiagnosticReportAction();
  EXPECT_EQ(background_.size(), 1u) << "one report at a time";

  // Runs the task itself, but the queue isn't drained yet. The item must therefore stay disabled
  // and nothing may be revealed until the ending has gone through the main queue.
  background_[0]();
  background_.clear();
  EXPECT_FALSE(entry->isEnabled()) << "the ending comes through the main queue";
  EXPECT_TRUE(trace_.empty());
  queue_->drain();
  EXPECT_TRUE(entry->isEnabled());
  EXPECT_FALSE(menu->diagnosticReportRunning());
  EXPECT_EQ(trace_, (Trace{"reveal /reports"}));
  EXPECT_EQ(std::count(lines_.begin(), lines_.end(), "Successfully generated report to /reports/r_2.zip"), 1);
}

TEST_F(AppMenuTest, ARunningReportEndsQuietlyWhenTheMenuGoesFirst) {
  auto menu = make();
  report_ = "/reports/r_3.zip";
  menu->generateDiagnosticReportAction();
  // The menu is destroyed before its task has run. The task still produces a report path, yet its
  // ending must neither reveal a folder nor write a log line.
  menu.reset();
  finishReports();
  EXPECT_TRUE(trace_.empty());
  EXPECT_TRUE(lines_.empty());
}

// On the toolkit's own main queue and the menu's own report queue: a timer on the main queue keeps
// its time while a slow report (a system tool that takes its time) runs, so the windows repaint.
TEST_F(AppMenuTest, TheMainQueueKeepsItsTimersWhileTheReportRuns) {
  auto mainQueue = std::make_shared<QtMainQueue>();
  adjust_ = [&](QXAppMenuEnvironment& env) {
    env.mainQueue = mainQueue;
    // With no runner in the environment the menu uses its own report queue, which is the one under
    // test here.
    env.runInBackground = nullptr;
    env.generateReport = [] {
      // Long enough to stand out clearly: if it blocked the main queue, the tick would be late by
      // well over the 500 ms allowed below.
      std::this_thread::sleep_for(1500ms);
      return std::optional<std::string>("/reports/slow.zip");
    };
  };
  auto menu = make();
  using Clock = std::chrono::steady_clock;
  constexpr auto kPeriod = 20ms;
  Clock::duration worst{};
  // Each tick notes how late it came compared with its due time and keeps the worst value. It arms
  // the next tick while the report runs, and ends the event loop with 0 once the report is over.
  std::function<void(Clock::time_point)> tick = [&](Clock::time_point due) {
    worst = std::max(worst, Clock::now() - due);
    if (!menu->diagnosticReportRunning()) {
      QApplication::exit(0);
      return;
    }
    // The next due time counts from now and not from the last due time, so each delay is measured
    // by itself and doesn't add up over the ticks.
    const auto next = Clock::now() + kPeriod;
    // next is captured by value because it is gone when this tick returns. The other names are
    // locals of the test, which stays inside exec() while the ticks run.
    mainQueue->postAfter(kPeriod, [&, next] { tick(next); });
  };
  // Posted so that it runs inside the event loop. The first tick is armed before the report
  // starts: if the action blocked for 1500 ms, that tick, due after 20 ms, would come about 1480
  // ms late and fail the test.
  mainQueue->post([&] {
    const auto next = Clock::now() + kPeriod;
    mainQueue->postAfter(kPeriod, [&, next] { tick(next); });
    menu->generateDiagnosticReportAction();
  });
  // Ends the loop with 1 after ten seconds, so a report that never finishes fails the test and
  // doesn't hang it.
  QTimer::singleShot(10000, QApplication::instance(), [] { QApplication::exit(1); });
  EXPECT_EQ(QApplication::exec(), 0);
  // The limit lies far above the 20 ms period, which leaves room for a busy machine, and far below
  // the 1500 ms the report takes.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(worst).count(), 500)
      << "the main queue stood still while the report ran";
  EXPECT_EQ(std::count(lines_.begin(), lines_.end(), "Successfully generated report to /reports/slow.zip"), 1);
}

TEST_F(AppMenuTest, RandomSelectionStepsReArmAndWithoutAScreenChangeNothing) {
  auto menu = make();
  random_ = 1234;  // delay (1234 % 10) / 10 s; width 1234 % 1440
  menu->randomizeAndTestWindowResizing();
  // The first step is taken at once, without moving the clock. The position is 1234 % 1440 = 1234
  // and 1234 % 900 = 334. The height keeps the 1024 x 768 client's ratio: 1234 * 768 / 1024 =
  // 925.5.
  EXPECT_EQ(selection_->frame(), (CGRect{{1234, 1234 % 900}, {1234, 1234 * 768.0 / 1024}}));
  random_ = 7;  // a width of at most 100 is raised to 100
  // The wait was set by the number in force at the step before: 1234 % 10 = 4 gives 400 ms. The
  // step that now runs draws 7, so its width of 7 is raised to 100, the height becomes 75, and the
  // next wait is 700 ms.
  queue_->advance(400ms);
  EXPECT_EQ(selection_->frame(), (CGRect{{7, 7}, {100, 75}}));

  screenSize_ = {0, 0};
  // Keeps the pointer, so the comparison below shows that the very same selection object is still
  // in place and not just an equal one.
  const auto before = selection_;
  trace_.clear();
  queue_->advance(700ms);
  EXPECT_TRUE(trace_.empty());
  EXPECT_EQ(selection_, before);
  // Still armed: a screen again moves the selection at the next step.
  screenSize_ = {1440, 900};
  queue_->advance(700ms);
  EXPECT_EQ(trace_, Trace{"select"});
}

}  // namespace
}  // namespace app::orivane
