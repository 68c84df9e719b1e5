// The display list, the selection rectangles and the test hooks, through their C functions.
#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "platform/coregraphics/recording_display_list.h"
#include "platform/coregraphics/tests/private_xvfb.h"
#include "platform/coregraphics/xrandr_display_list.h"
#include "sorvik/monitors.h"
#include "sorvik/test_hooks.h"
#include "sorvik_ffi/core/tests/outcome.h"
#include "sorvik_ffi/shared/monitors.h"
#include "sorvik_utils/log.h"

namespace {

using platform::coregraphics::FakeDisplay;
using platform::coregraphics::ModeInfo;
using platform::coregraphics::RecordingDisplayList;
using sorvik_ffi_core::testing::Outcome;
using sorvik_ffi_core::testing::take;
using sorvik_ffi_shared::monitors::get_all;

// Sizes come in points and in pixels, and the bounds use points. The scale is therefore pixels
// over points: 2880 pixels on 1440 points must be reported as 2.0.
FakeDisplay display(std::uint32_t id, double x, double y, std::size_t points_w, std::size_t points_h, std::size_t pixels_w,
                    std::size_t pixels_h) {
  FakeDisplay d;
  d.screen = {id, "Display " + std::to_string(id)};
  d.id = id;
  d.current_mode = ModeInfo{pixels_w, pixels_h, points_w, points_h, 60.0, 0, std::nullopt};
  d.modes = std::vector<ModeInfo>{*d.current_mode};
  d.pixels_wide = pixels_w;
  d.pixels_high = pixels_h;
  d.bounds = {x, y, static_cast<double>(points_w), static_cast<double>(points_h)};
  return d;
}

// The floats are compared exactly, which works because the expected scales, 1.0 and 2.0, have
// exact float values.
bool same(const sorvik_monitor_t& a, const sorvik_monitor_t& b) {
  return a.display_id == b.display_id && a.scale_x == b.scale_x && a.scale_y == b.scale_y && a.left == b.left &&
         a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(Monitors, EachDisplayInEnumerationOrderWithItsFrameAndScale) {
  auto list = std::make_shared<RecordingDisplayList>(
      std::vector<FakeDisplay>{display(7, 0, 0, 1440, 900, 2880, 1800), display(9, -1920, -200, 1920, 1080, 1920, 1080)},
      7);
  // The record starts empty because get_all releases the list it already holds; an uninitialised
  // pointer here would be released as if it were one.
  sorvik_monitors_t record{nullptr, 0};
  ASSERT_EQ(take(get_all(&record, list)), (Outcome{0, std::nullopt}));
  ASSERT_EQ(record.count, 2u);
  EXPECT_TRUE(same(record.monitors[0], sorvik_monitor_t{7, 2.0f, 2.0f, 0, 0, 1440, 900}));
  // The second display lies left of and above the first, so its origin is negative. Right is -1920
  // + 1920 = 0 and bottom is -200 + 1080 = 880.
  EXPECT_TRUE(same(record.monitors[1], sorvik_monitor_t{9, 1.0f, 1.0f, -1920, -200, 0, 880}));
  EXPECT_FALSE(sorvik_monitor_is_virtual_display(&record.monitors[0]));

  // The same record again: the first list is released before the second is written (a leak here
  // is what the address-sanitizer build reports).
  list->set_displays({display(9, 0, 0, 1024, 768, 1024, 768)}, 9);
  ASSERT_EQ(take(get_all(&record, list)), (Outcome{0, std::nullopt}));
  ASSERT_EQ(record.count, 1u);
  EXPECT_TRUE(same(record.monitors[0], sorvik_monitor_t{9, 1.0f, 1.0f, 0, 0, 1024, 768}));

  // No display: an empty record, whatever it held.
  list->set_displays({}, 0);
  ASSERT_EQ(take(get_all(&record, list)), (Outcome{0, std::nullopt}));
  EXPECT_EQ(record.count, 0u);
  EXPECT_EQ(record.monitors, nullptr);
  // Releasing an empty record, with a null pointer and a count of 0, has to be accepted.
  sorvik_monitors_free(record);
}

TEST(Monitors, FailedEnumerationEmptiesTheRecordAndNullIsSilent) {
  auto list = std::make_shared<RecordingDisplayList>(std::vector<FakeDisplay>{display(7, 0, 0, 800, 600, 800, 600)}, 7);
  sorvik_monitors_t record{nullptr, 0};
  // The record is filled first, so that the failure below has something to empty.
  ASSERT_EQ(take(get_all(&record, list)), (Outcome{0, std::nullopt}));
  list->set_connection_error(platform::coregraphics::kCannotComplete);

  sorvik_utils::log::ScopedCapture log;
  const auto failed = take(get_all(&record, list));
  EXPECT_EQ(failed.code, SorvikResultUnexpectedError);
  // This is an assertion because the next lines dereference the message.
  ASSERT_TRUE(failed.msg);
  EXPECT_TRUE(failed.msg->starts_with("Failed to get system monitors: Os(")) << *failed.msg;
  // The text returned to the caller is also logged, exactly once.
  EXPECT_EQ(log.count(*failed.msg), 1u);
  EXPECT_EQ(record.count, 0u);
  EXPECT_EQ(record.monitors, nullptr);

  EXPECT_EQ(take(sorvik_monitors_get_all(nullptr)), (Outcome{-1, std::nullopt}));
  // The count is still the one line of the failed enumeration, so the null record added none.
  EXPECT_EQ(log.records().size(), 1u);
  // With a count of 0 the pointer must be ignored. Releasing 0x10 would crash the test.
  sorvik_monitors_free(sorvik_monitors_t{reinterpret_cast<sorvik_monitor_t*>(0x10), 0});
}

TEST(Monitors, OneXvfbScreen) {
  platform::coregraphics::PrivateXvfb xvfb("1440x900x24");
  if (xvfb.name().empty()) GTEST_SKIP() << "Xvfb could not be started";
  sorvik_monitors_t record{nullptr, 0};
  ASSERT_EQ(take(get_all(&record, std::make_shared<platform::coregraphics::XrandrDisplayList>(xvfb.name()))),
            (Outcome{0, std::nullopt}));
  ASSERT_EQ(record.count, 1u);
  const sorvik_monitor_t& m = record.monitors[0];
  // The server chooses the identifier, so it is only required to be non-zero. It is then copied
  // into the expected record, which leaves the scale and the edges to be compared.
  EXPECT_NE(m.display_id, 0u);
  EXPECT_TRUE(same(m, sorvik_monitor_t{m.display_id, 1.0f, 1.0f, 0, 0, 1440, 900}));
  sorvik_monitors_free(record);
}

struct RectCase {
  const char* name;
  std::size_t screen_w, screen_h;
  sorvik_size_t client;
  float zoom;  // 0 for the full-screen rectangle
  sorvik_rect_t expected;
};

// The full-screen rectangle covers the screen at the client's aspect, rounds the longer side up
// and is centred. For 2560x1440 on 1024x768 the width is 768 * 2560 / 1440 = 1365.3, so 1366, and
// x is (1024 - 1366) / 2 = -171. The zoomed one divides the client by the zoom: 1200x800 at 2 is
// 600x400, centred at (1440 - 600) / 2 = 420 and (900 - 400) / 2 = 250. An x of -100.5 becomes
// -100.
TEST(Selection, Rectangles) {
  const RectCase cases[] = {
      {"client narrower than the screen", 1440, 900, {2732, 2048}, 0, {0, -90, 1440, 1080}},
      {"client wider than the screen", 1024, 768, {2560, 1440}, 0, {-171, 0, 1366, 768}},
      {"equal aspects", 1024, 768, {2048, 1536}, 0, {0, 0, 1024, 768}},
      {"zoom 2", 1440, 900, {1200, 800}, 2, {420, 250, 600, 400}},
      {"ceiling of a negative half", 1000, 800, {1201, 900}, 1, {-100, -50, 1201, 900}},
  };
  for (const RectCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Non-zero start values make a field that was not written stand out, even where 0 is expected.
    sorvik_rect_t r{1, 2, 3, 4};
    // A zoom of 0 can serve as the switch because it is not a valid zoom, as the next test shows.
    // The expected zoomed rectangles follow from screen, client and zoom alone; 17.0f does not
    // affect them.
    const auto result = c.zoom == 0
                            ? sorvik_selection_get_fullscreen_rect(c.screen_w, c.screen_h, &r, c.client)
                            : sorvik_selection_get_zoomed_client_rect(c.screen_w, c.screen_h, &r, c.client, 17.0f, c.zoom);
    EXPECT_EQ(take(result), (Outcome{0, std::nullopt}));
    EXPECT_EQ(r.x, c.expected.x);
    EXPECT_EQ(r.y, c.expected.y);
    EXPECT_EQ(r.width, c.expected.width);
    EXPECT_EQ(r.height, c.expected.height);
  }
}

TEST(Selection, RefusedZoomsAndNullRectsLeaveTheRectangleAlone) {
  // NaN fails every ordered comparison and infinity is greater than 0, so a test for zoom <= 0
  // would let both through. Negative zero compares equal to 0 and is refused with it.
  const float zooms[] = {0.0f, -0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity()};
  for (float zoom : zooms) {
    SCOPED_TRACE(zoom);
    sorvik_rect_t r{1, 2, 3, 4};
    EXPECT_EQ(take(sorvik_selection_get_zoomed_client_rect(1440, 900, &r, {1200, 800}, 0.0f, zoom)),
              (Outcome{-1, "zoom must be positive and finite"}));
    EXPECT_TRUE(r.x == 1 && r.y == 2 && r.width == 3 && r.height == 4);
  }
  // The zoom is invalid here as well, so the message shows that the null rectangle is checked
  // first.
  EXPECT_EQ(take(sorvik_selection_get_zoomed_client_rect(1440, 900, nullptr, {1200, 800}, 0.0f, 0.0f)),
            (Outcome{-1, "rect can't be null"}));
  EXPECT_EQ(take(sorvik_selection_get_fullscreen_rect(1440, 900, nullptr, {1200, 800})),
            (Outcome{-1, "rect can't be null"}));
}

TEST(TestHooks, PanicIsCaughtAndTheLibraryGoesOn) {
  sorvik_utils::log::ScopedCapture log;
  // The panic must come back as a result code with its text instead of unwinding into the C
  // caller.
  EXPECT_EQ(take(sorvik_panic_test()), (Outcome{SorvikResultCorePanicError, "Sorvik Panic Test"}));
  EXPECT_EQ(log.count("About to panic by request of host app"), 1u);
  sorvik_rect_t r{};
  // An ordinary call after the panic shows that the library still answers.
  EXPECT_EQ(take(sorvik_selection_get_fullscreen_rect(1024, 768, &r, {2048, 1536})), (Outcome{0, std::nullopt}));
  EXPECT_EQ(take(sorvik_server_test_retina_performances()), (Outcome{SorvikResultFeatureUnavailable, std::nullopt}));
}

TEST(TestHooksDeathTest, HardCrashAborts) {
  // The threadsafe style runs the test binary again for the dying process rather than going on
  // from a bare fork, which matters once other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(sorvik_hard_crash_test(), ::testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
