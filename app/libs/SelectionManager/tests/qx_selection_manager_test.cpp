/*
 * Drives a fresh manager per test over two fake displays, a manual main queue, a private
 * notification center and product answers that a test can switch. The observer, the delegate and
 * both notifications append to one list of strings, so their order across the three channels, or
 * their silence after a refusal, is read from a single vector. What the manager logs goes to a
 * separate recorder set up inside the test. The display list has to be installed before the
 * manager is made, because the manager starts with a selection on the main screen.
 */
#include "app/libs/SelectionManager/qx_selection_manager.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/coregraphics/recording_display_list.h"
#include "platform/coregraphics/tests/fake_screen_display.h"
#include "platform/dispatch/manual_main_queue.h"
#include "app/libs/ScreenManagerUI/qx_screen_log.h"
#include "framework/Foundation/tests/log_recorder.h"

namespace app::selection_manager {
namespace {

using app::screen_manager_ui::QXLogLevel;

using framework::foundation::CGRect;
using framework::foundation::CGSize;
using platform::coregraphics::fake_screen_display;
using platform::coregraphics::FakeDisplay;
using platform::coregraphics::NSScreen;
using platform::coregraphics::RecordingDisplayList;

class RecordingDelegate final : public QXSelectionManagerDelegate {
 public:
  explicit RecordingDelegate(std::vector<std::string>& log) : log_(log) {}
  void selectionManagerSelectionWillChangeWithSm(QXSelectionManager&) override { log_.push_back("delegate will"); }
  void selectionManagerNewSelectionSetWithSm(QXSelectionManager&) override { log_.push_back("delegate new set"); }
  void selectionManagerSelectionDidChangeWithSm(QXSelectionManager&) override { log_.push_back("delegate did"); }

 private:
  // Belongs to the fixture, which declares it before the delegate, so it is destroyed after it.
  std::vector<std::string>& log_;
};

// A 1440 x 900 main display (1) and, right of it, the product's 1920 x 1080 display (2).
class SelectionManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list_ = std::make_shared<RecordingDisplayList>(
        std::vector{fake_screen_display(1, {0, 0, 1440, 900}), fake_screen_display(2, {1440, 0, 1920, 1080}, 0xEEEF)}, 1);
    platform::coregraphics::install_screen_display_list(list_);
    // The two lambdas read the fixture's fields when called, so a test can change the product's
    // display or the application's identity after the manager exists.
    manager_ = std::make_unique<QXSelectionManager>(QXSelectionManagerEnvironment{
        queue_, &center_, [this] { return productID_; }, [this] { return vexaDisplay_; }});
    // The manager holds its delegate weakly; the fixture's own pointer keeps it alive.
    manager_->setDelegate(delegate_);
    // The registration has to be kept, since letting go of it ends the observation.
    registrations_.push_back(manager_->observeScreenSelection([this](QXSelectionManager::Change change) {
      log_.push_back(change == QXSelectionManager::Change::Will ? "observer will" : "observer did");
    }));
    for (const auto name : {QXSelectionManager::ScreenSelectionWillChangeNotification,
                            QXSelectionManager::ScreenSelectionDidChangeNotification}) {
      registrations_.push_back(center_.addObserverForName(std::string(name), [this](const auto& note) {
        log_.push_back(note.name == QXSelectionManager::ScreenSelectionWillChangeNotification ? "note will" : "note did");
      }));
    }
  }
  void TearDown() override { platform::coregraphics::install_screen_display_list(nullptr); }

  // Looks the screen up in the list as it is now, so a selection on a display must be built before
  // that display is unplugged. A missing id marks the test as failed but still returns an empty
  // screen, because a function with a result cannot use a fatal assertion.
  NSScreen screen(std::uint32_t id) const {
    for (const auto& s : platform::coregraphics::NSScreens()) {
      if (s.displayID == id) return s;
    }
    ADD_FAILURE() << "no screen " << id;
    return {};
  }
  // Sets the values as given, with no repair, so that whatever differs afterwards was done by the
  // manager's setter.
  QXScreenSelection::Ptr selection(CGRect frame, CGSize client, std::uint32_t id) const {
    auto s = std::make_shared<QXScreenSelection>();
    s->setScreen(screen(id));
    s->setClientSize(client);
    s->setFrame(frame);
    return s;
  }

  std::shared_ptr<RecordingDisplayList> list_;
  std::shared_ptr<platform::dispatch::ManualMainQueue> queue_ = std::make_shared<platform::dispatch::ManualMainQueue>();
  platform::foundation::NotificationCenter center_;
  std::optional<std::uint32_t> productID_;
  bool vexaDisplay_ = false;
  std::vector<std::string> log_;
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>(log_);
  std::vector<platform::foundation::NotificationRegistration> registrations_;
  // Declared last and so destroyed first, while the center it points to and the fields its lambdas
  // read still exist.
  std::unique_ptr<QXSelectionManager> manager_;
};

TEST_F(SelectionManagerTest, StartsWithTheDefaultSelectionOfTheMainScreen) {
  EXPECT_EQ(manager_->screenSelection()->screen(), screen(1));
  // 1024 x 768 scaled to the full width of 1440 is 1440 / 1024 = 1.40625 times as large, so 1080
  // high. Centred on a height of 900 it starts at (900 - 1080) / 2 = -90.
  EXPECT_EQ(manager_->screenSelection()->frame(), (CGRect{{0, -90}, {1440, 1080}}));
}

TEST_F(SelectionManagerTest, StoresTheRepairedCopyBetweenWillAndDidInOrder) {
  // The frame is 2 points narrower and 1 higher than the client, and is stored at exactly the
  // client's size around the same centre: x = 100 + 511 - 512 = 99, and y = 100 + 384.5 - 384 =
  // 100.5, which becomes 101.
  const auto passed = selection({{100, 100}, {1022, 769}}, {1024, 768}, 1);
  manager_->setScreenSelection(passed);
  // The delegate's extra call comes after the whole first round and before the second one starts.
  EXPECT_EQ(log_, (std::vector<std::string>{"observer will", "delegate will", "note will", "delegate new set",
                                            "observer did", "delegate did", "note did"}));
  EXPECT_NE(manager_->screenSelection(), passed);
  EXPECT_EQ(manager_->screenSelection()->frame(), (CGRect{{99, 101}, {1024, 768}}));
  // The caller's object keeps its values; the repair is made on the copy.
  EXPECT_EQ(passed->frame(), (CGRect{{100, 100}, {1022, 769}}));
}

TEST_F(SelectionManagerTest, RefusedSelectionsLeaveEverythingSilent) {
  // Gives the refusals a known selection to leave in place. Its own announcements are then
  // cleared, so that an empty log means silence.
  manager_->setScreenSelection(selection({{100, 100}, {800, 600}}, {800, 600}, 1));
  const auto current = manager_->screenSelection();
  log_.clear();
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::seconds(11));  // the equal selection's line is rate-limited
  // The first row passes a copy, a different object with equal values, so the early return has to
  // compare contents. The thread in the last row is joined before the checks, so nothing is still
  // being written when they read the logs.
  struct Case {
    const char* name;
    std::function<void()> set;
    std::string line;
    QXLogLevel level;
  } cases[] = {
      {"an equal selection", [&] { manager_->setScreenSelection(current->copy()); },
       "[EARLY RETURN] No diff in _screenSelection", QXLogLevel::Info},
      {"a zero client size", [&] { manager_->setScreenSelection(selection({{0, 0}, {800, 600}}, {0, 600}, 1)); },
       "[EARLY RETURN] clientSize ({0, 600}) is not positive", QXLogLevel::Error},
      {"no selection", [&] { manager_->setScreenSelection(nullptr); }, "[EARLY RETURN] screenSelection is nil",
       QXLogLevel::Error},
      {"a screen without display", [&] {
         auto s = selection({{0, 0}, {800, 600}}, {800, 600}, 1);
         s->setScreen(std::nullopt);
         manager_->setScreenSelection(s);
       }, "[EARLY RETURN] Screen ((null)) is not valid", QXLogLevel::Error},
      {"off the main thread", [&] {
         std::thread([&] { manager_->setScreenSelection(selection({{0, 0}, {640, 480}}, {640, 480}, 1)); }).join();
       }, "[EARLY RETURN] screenSelection set off the main thread: ", QXLogLevel::Error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    framework::foundation::testing::LogRecorder capture;
    app::screen_manager_ui::ScopedScreenLogSink captureSink(capture.sink());
    c.set();
    bool logged = false;
    // Compares the beginning alone, since the line for the wrong thread goes on after the quoted
    // part. The level has to match in the same line.
    for (const auto& r : capture.lines()) logged = logged || (r.message.starts_with(c.line) && r.level == c.level);
    EXPECT_TRUE(logged);
    EXPECT_TRUE(log_.empty());
    // Compares pointers: the very same object must still be stored, not an equal one.
    EXPECT_EQ(manager_->screenSelection(), current);
  }
  // The tablet's input records set selections at will: a flood of equal ones writes no line each.
  framework::foundation::testing::LogRecorder capture;
  app::screen_manager_ui::ScopedScreenLogSink captureSink(capture.sink());
  // The first row has already used the line the rate limit lets through, and the clock is not
  // moved again, so none of these hundred calls may write one.
  for (int i = 0; i < 100; ++i) manager_->setScreenSelection(current->copy());
  std::size_t same = 0;
  for (const auto& r : capture.lines()) same += r.message.starts_with("[EARLY RETURN] No diff in _screenSelection");
  EXPECT_EQ(same, 0u);
}

TEST_F(SelectionManagerTest, AnUnpluggedScreenIsRefusedAtErrorLevel) {
  manager_->setScreenSelection(selection({{100, 100}, {800, 600}}, {800, 600}, 1));
  const auto current = manager_->screenSelection();
  // Built while display 2 is still listed; the next line removes that display, so the setter meets
  // a screen that was valid a moment ago.
  const auto onSecond = selection({{100, 100}, {800, 600}}, {800, 600}, 2);
  list_->set_displays({fake_screen_display(1, {0, 0, 1440, 900})}, 1);
  log_.clear();
  framework::foundation::testing::LogRecorder capture;
    app::screen_manager_ui::ScopedScreenLogSink captureSink(capture.sink());
  manager_->setScreenSelection(onSecond);
  EXPECT_EQ(capture.count("[EARLY RETURN] Screen (<NSScreen: 2 {{1440, -180}, {1920, 1080}}>) is not valid"), 1u);
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(manager_->screenSelection(), current);
}

// The passed frame is ignored and the client fills the screen's width, centred in the screen's own
// coordinates. For 1024 x 768 on 1920 x 1080 the factor is 1.875, giving a height of 1440 and y =
// (1080 - 1440) / 2 = -180. The client without width is replaced by 768 x 1024: factor 2.5, height
// 2560, y = -740.
TEST_F(SelectionManagerTest, TheProductScreenAlwaysGetsAFullScreenSelection) {
  struct Case {
    const char* name;
    bool vexaDisplay;
    std::optional<std::uint32_t> product;
    std::uint32_t chosen;
    CGSize client;
    std::uint32_t stored;
    CGSize storedClient;
    CGRect frame;
  } cases[] = {
      {"a region on the product display", false, 2, 2, {1024, 768}, 2, {1024, 768}, {{0, -180}, {1920, 1440}}},
      {"no client width", false, 2, 2, {0, 1024}, 2, {768, 1024}, {{0, -740}, {1920, 2560}}},
      {"the display product without its screen", true, std::nullopt, 1, {800, 600}, 1, {800, 600},
       {{0, -90}, {1440, 1080}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vexaDisplay_ = c.vexaDisplay;
    productID_ = c.product;
    framework::foundation::testing::LogRecorder capture;
    app::screen_manager_ui::ScopedScreenLogSink captureSink(capture.sink());
    manager_->setScreenSelection(selection({{10, 10}, {300, 200}}, c.client, c.chosen));
    const auto stored = manager_->screenSelection();
    EXPECT_EQ(stored->screen(), screen(c.stored));
    EXPECT_EQ(stored->clientSize(), c.storedClient);
    EXPECT_EQ(stored->frame(), c.frame);
    EXPECT_EQ(capture.count("Override SS because it's Vexa"), 1u);
    EXPECT_EQ(capture.count("clientSize is not valid (CGSizeZero)"), c.client.width < 10 ? 1u : 0u);
    // Without a product screen the override still takes place, on the screen that was passed, and
    // one line reports it.
    EXPECT_EQ(capture.count("vexaScreen is nil, are we in App Store TestMode?"), c.product ? 0u : 1u);
  }
}

TEST_F(SelectionManagerTest, AReleasedObserverIsNoLongerTold) {
  // Drops the observer and both notification registrations. The delegate is set separately, so its
  // three calls remain.
  registrations_.clear();
  manager_->setScreenSelection(selection({{100, 100}, {800, 600}}, {800, 600}, 1));
  EXPECT_EQ(log_, (std::vector<std::string>{"delegate will", "delegate new set", "delegate did"}));
}

}  // namespace
}  // namespace app::selection_manager
