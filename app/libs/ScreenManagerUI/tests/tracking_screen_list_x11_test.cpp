// The tracking pointer's screen list on the test services' dummy-driver Xorg: a display added
// while it holds what it read is in its answers once XRandR has reported the change.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "app/libs/ScreenManagerUI/ScreenManager/qx_tracking_screen_list.h"
#include "platform/coregraphics/ns_screen.h"
#include "platform/coregraphics/virtual_display.h"
#include "platform/coregraphics/xrandr_display_list.h"
#include "platform/coregraphics/xrandr_reconfiguration_events.h"
#include "platform/dispatch/manual_main_queue.h"

namespace app::screen_manager_ui {
namespace {

// Reduces screens to their ids in list order, so that two lists can be compared with one ==. A
// screen without an id stays in as an empty entry, which keeps the lengths comparable.
std::vector<std::optional<platform::coregraphics::DisplayId>> ids(const std::vector<platform::coregraphics::Screen>& screens) {
  std::vector<std::optional<platform::coregraphics::DisplayId>> out;
  for (const auto& screen : screens) out.push_back(screen.id);
  return out;
}

TEST(TrackingScreenListX11, ADisplayAddedIsAnsweredOnceXRandRReportsIt) {
  const char* name = std::getenv("SORVIK_TEST_XORG_DISPLAY");
  if (name == nullptr || *name == '\0') GTEST_SKIP() << "no dummy-driver Xorg (SORVIK_TEST_XORG_DISPLAY)";
  auto real = std::make_shared<platform::coregraphics::XrandrDisplayList>(name);
  auto events = std::make_shared<platform::coregraphics::XrandrReconfigurationEvents>(name);
  ASSERT_TRUE(events->listening());
  auto list = QXTrackingScreenList::create([real] { return real; }, events);
  // This first read fills the list before the display is added. Without it the list would read for
  // the first time in the loop below and find the new display with no report involved.
  const auto before = list->screens();
  ASSERT_EQ(ids(before), ids(real->screens()));
  // Measured before the addition, so the last check can show that an added 1440-high display
  // leaves the flip height alone.
  const double flip = platform::coregraphics::bottom_left_flip_height(*real);
  EXPECT_EQ(platform::coregraphics::bottom_left_flip_height(*list), flip);

  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  auto made = platform::coregraphics::x11_virtual_display_factory(name, queue)->create(
      {"Tessaron Display", 1280, 1440, 300, 340, 0xEEEF, 0xEEEE, 1}, {true, {{1280, 1440, 60}}}, nullptr);
  ASSERT_TRUE(made) << made.error().reason;
  const auto added = real->screens();
  ASSERT_EQ(added.size(), before.size() + 1);
  bool seen = false;
  // The report arrives in its own time, so the list is asked up to 500 times with 10 ms between,
  // about five seconds, and the loop stops at the first match.
  for (int i = 0; i < 500 && !seen; ++i) {
    seen = ids(list->screens()) == ids(added);
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(seen) << "the added display never reached the list";
  for (const auto& screen : added) {
    // Bounds are looked up by id, so screens that have none are passed over.
    if (screen.id) EXPECT_EQ(list->bounds(*screen.id), real->bounds(*screen.id));
  }
  EXPECT_EQ(list->main_display_id(), real->main_display_id());
  EXPECT_EQ(platform::coregraphics::bottom_left_flip_height(*list), flip) << "the main display is unchanged";
  made->reset();
}

}  // namespace
}  // namespace app::screen_manager_ui
