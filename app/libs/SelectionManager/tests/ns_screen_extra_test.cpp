/*
 * Checks the screen lookups, the display limit and the test for events of our own making, with
 * display lists, log sinks and a clock that the tests control. The fixture installs its list for
 * the whole process, and the lookups read whatever that list holds at the moment of the call, so
 * replacing the displays halfway through a test acts like unplugging. The limit and the event test
 * instead take their list or ledger as an argument.
 */
#include "app/libs/SelectionManager/ns_screen_extra.h"

#include <gtest/gtest.h>

#include "platform/coregraphics/recording_display_list.h"
#include "platform/coregraphics/tests/fake_screen_display.h"
#include "app/libs/ScreenManagerUI/qx_screen_log.h"
#include "framework/Foundation/tests/log_recorder.h"

namespace app::selection_manager {
namespace {

using app::screen_manager_ui::QXLogLevel;

using platform::coregraphics::fake_screen_display;
using platform::coregraphics::FakeDisplay;
using platform::coregraphics::RecordingDisplayList;

class ScreenExtraTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::coregraphics::install_screen_display_list(list_); }
  // Takes the list out again, so that a later test does not look up screens in this one's
  // displays.
  void TearDown() override { platform::coregraphics::install_screen_display_list(nullptr); }

  // Main 1440 x 900 (1); 1920 x 1080 right of it (2), the product's; and one of no size (3).
  std::shared_ptr<RecordingDisplayList> list_ = std::make_shared<RecordingDisplayList>(
      std::vector{fake_screen_display(1, {0, 0, 1440, 900}), fake_screen_display(2, {1440, 0, 1920, 1080}, 0xEEEF),
                  fake_screen_display(3, {0, 900, 0, 0})},
      1);
};

// Points are global with a bottom-left origin, while the displays are given from the top left.
// Display 2 is 1080 high beside a main display of 900, so its frame starts at y = 900 - 0 - 1080 =
// -180, and {1441, -180} lies exactly on its bottom edge.
TEST_F(ScreenExtraTest, TheScreenAtAPointIncludesEdgesAndFallsBackToTheFirstOnce) {
  struct Case {
    CGPoint point;
    std::uint32_t screen;
    // How often the fallback line must appear: once for the point left of both screens, not at all
    // for a point that was found.
    std::size_t lines;
  } cases[] = {
      {{720, 450}, 1, 0},
      {{1440, 900}, 1, 0},     // the shared corner belongs to the first screen listed
      {{1441, -180}, 2, 0},    // the right screen's bottom edge (global bottom-left)
      {{-1, 450}, 1, 1},
  };
  for (const Case& c : cases) {
    framework::foundation::testing::LogRecorder log;
    app::screen_manager_ui::ScopedScreenLogSink logSink(log.sink());
    const auto found = screenAtPoint(c.point);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->displayID, c.screen);
    EXPECT_EQ(log.count("Cannot find screen at point: {-1, 450} - default to main"), c.lines);
  }
  // With no displays there is no first screen to fall back on, so the result is empty.
  list_->set_displays({}, 0);
  EXPECT_FALSE(screenAtPoint({0, 0}));
}

TEST_F(ScreenExtraTest, LookupsAndValidity) {
  const auto second = screenWithIdentifier("2");
  ASSERT_TRUE(second);
  EXPECT_EQ(identifier(*second), "2");
  EXPECT_EQ(displayIDString(*second), "2");
  EXPECT_TRUE(isVexa(*second));
  EXPECT_FALSE(isVexa(*screenWithDisplayID(1)));
  // A display without size is listed but not usable.
  EXPECT_FALSE(screenWithIdentifier("3"));
  // Both lookups, by identifier and by number, have to refuse the display of no size.
  EXPECT_FALSE(screenWithDisplayID(3));
  EXPECT_FALSE(screenWithIdentifier(std::nullopt));
  EXPECT_FALSE(screenWithIdentifier("9"));
  // Unplugging makes the kept value invalid.
  EXPECT_TRUE(isValid(second));
  // The value in second still holds its old id and frame, so validity has to come from the current
  // list and not from the value.
  list_->set_displays({fake_screen_display(1, {0, 0, 1440, 900})}, 1);
  EXPECT_FALSE(isValid(second));
  EXPECT_FALSE(isValid(std::nullopt));
}

// The product's display is left out of the count: three displays with one of them the product's
// make 2 of 3 on an M1 Pro, below the limit. Two ordinary ones already reach the limit of 2 on an
// M1. A processor name without a known limit never reaches it here, even with three displays.
TEST(QXScreenDisplayLimitReached, CountsOrdinaryDisplaysAgainstTheProcessorsLimit) {
  const auto ordinary = [](std::uint32_t id) { return fake_screen_display(id, {1440.0 * id, 0, 1440, 900}); };
  struct Case {
    const char* name;
    std::optional<std::string> cpu;
    std::vector<FakeDisplay> displays;
    bool reached;
    std::string warn;
  } cases[] = {
      {"M1 Pro, one of three is the product's", "Apple M1 Pro",
       {ordinary(1), ordinary(2), fake_screen_display(3, {0, 900, 1920, 1080}, 0xEEEF)}, false, ""},
      {"M1 Pro, three ordinary", "Apple M1 Pro", {ordinary(1), ordinary(2), ordinary(3)}, true,
       "Machine with Apple M1 Pro CPU has likely hit it's display limit! 3 displays out of 3"},
      {"M1, two", "Apple M1", {ordinary(1), ordinary(2)}, true,
       "Machine with Apple M1 CPU has likely hit it's display limit! 2 displays out of 2"},
      {"M1 Max, three", "Apple M1 Max", {ordinary(1), ordinary(2), ordinary(3)}, false, ""},
      {"a Linux processor name", "AMD Ryzen 7 5800X 8-Core Processor", {ordinary(1), ordinary(2), ordinary(3)}, false, ""},
      {"no processor name", std::nullopt, {ordinary(1), ordinary(2), ordinary(3)}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingDisplayList list(c.displays, 1);
    framework::foundation::testing::LogRecorder log;
    app::screen_manager_ui::ScopedScreenLogSink logSink(log.sink());
    EXPECT_EQ(QXScreenDisplayLimitReached(c.cpu, list), c.reached);
    // Counts warnings whatever their text, so a row without an expected warning must be silent at
    // that level and the others must write exactly one.
    std::size_t warnings = 0;
    for (const auto& line : log.lines()) warnings += line.level == QXLogLevel::Warn ? 1 : 0;
    EXPECT_EQ(warnings, c.warn.empty() ? 0u : 1u);
    if (!c.warn.empty()) {
      EXPECT_EQ(log.count(c.warn), 1u);
    }
  }
  // Two ordinary displays would reach the M1's limit, but a list that cannot be read counts as not
  // reached and leaves one line with the error code.
  RecordingDisplayList unreachable({ordinary(1), ordinary(2)}, 1);
  unreachable.set_connection_error(1002);
  framework::foundation::testing::LogRecorder log;
    app::screen_manager_ui::ScopedScreenLogSink logSink(log.sink());
  EXPECT_FALSE(QXScreenDisplayLimitReached("Apple M1", unreachable));
  EXPECT_EQ(log.count("CGGetOnlineDisplayList err: 1002"), 1u);
}

TEST(QXEventWasPostedByThisProcess, OnlyOurStylusAndOurOwnXTestPostsAreOurs) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // The ledger reads its time through the reference to now, so adding to that variable ages the
  // recorded post without waiting.
  platform::coregraphics::PostedEventLedger ledger([&now] { return now; });
  ledger.record({platform::coregraphics::MouseEventKind::LeftMouseDown, 0, 300, 200});
  QXSetOwnStylusDeviceName("Our Stylus Pen");
  // The stylus rows use {5, 5}, where nothing was posted, so the device name alone decides. An
  // XTest event also needs a matching post: {300, 200} is in the ledger, {310, 200} is not.
  struct Case {
    const char* name;
    QXInputEventSource event;
    bool ours;
  } cases[] = {
      {"our stylus", {"Our Stylus Pen", 0, {5, 5}}, true},
      {"a tool device the X driver made for our stylus", {"Our Stylus Pen Pen (0)", 0, {5, 5}}, true},
      {"another device whose name starts like it", {"Our Stylus Pencil", 0, {5, 5}}, false},
      {"our XTest post", {"Virtual core XTEST pointer", 0, {300, 200}}, true},
      {"another XTest client elsewhere", {"Virtual core XTEST pointer", 0, {310, 200}}, false},
      {"a person's mouse at the same point", {"Logitech USB Optical Mouse", 0, {300, 200}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QXEventWasPostedByThisProcess(c.event, ledger), c.ours);
  }
  // With no name set, the event accepted in the first row is no longer ours.
  QXSetOwnStylusDeviceName(std::nullopt);
  EXPECT_FALSE(QXEventWasPostedByThisProcess({"Our Stylus Pen", 0, {5, 5}}, ledger));
  // The same XTest event matched when the post was fresh; 101 ms later it is too old to count.
  now += std::chrono::milliseconds(101);
  EXPECT_FALSE(QXEventWasPostedByThisProcess({"Virtual core XTEST pointer", 0, {300, 200}}, ledger));
}

}  // namespace
}  // namespace app::selection_manager
