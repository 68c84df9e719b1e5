// The tracking pointer's screen list: read once, answered from what was read until a
// reconfiguration report, then read afresh.
#include <gtest/gtest.h>

#include "app/libs/ScreenManagerUI/ScreenManager/qx_tracking_screen_list.h"
#include "platform/coregraphics/ns_screen.h"
#include "platform/coregraphics/recording_display_list.h"
#include "platform/coregraphics/recording_reconfiguration_events.h"

namespace app::screen_manager_ui::testing {
namespace {

using platform::coregraphics::FakeDisplay;
using platform::coregraphics::Rect;

FakeDisplay display(platform::coregraphics::DisplayId id, Rect bounds) {
  FakeDisplay d;
  d.id = id;
  d.screen = {id, "Display " + std::to_string(id)};
  d.bounds = bounds;
  return d;
}

TEST(TrackingScreenList, ReadsTheScreensOnceAndAgainOnlyAfterAReconfiguration) {
  auto real = std::make_shared<platform::coregraphics::RecordingDisplayList>(
      std::vector{display(7, {0, 0, 1920, 1080}), display(9, {1920, 0, 1280, 1440})}, 7);
  auto events = std::make_shared<platform::coregraphics::RecordingReconfigurationEvents>();
  int reads = 0;
  auto list = QXTrackingScreenList::create(
      [&] {
        ++reads;
        return std::static_pointer_cast<platform::coregraphics::DisplayList>(real);
      },
      events);
  EXPECT_EQ(reads, 0) << "nothing is read before it is asked";
  for (int tick = 0; tick < 90; ++tick) {  // three seconds of 30 Hz pointer reads
    ASSERT_EQ(platform::coregraphics::pointer_location_from_root(*list, 100, 100),
              (platform::coregraphics::PointerLocation{100, 980}));
  }
  EXPECT_EQ(list->main_display_id(), 7u);
  EXPECT_EQ(list->bounds(9), (Rect{1920, 0, 1280, 1440}));
  EXPECT_EQ(list->screens().size(), 2u);
  const int afterTicks = reads;
  EXPECT_EQ(afterTicks, 1);

  // The main display grows; until the report the list answers what it read.
  real->set_displays({display(7, {0, 0, 2560, 1440})}, 7);
  EXPECT_EQ(list->screens().size(), 2u);
  events->deliver(7, platform::coregraphics::kDisplaySetModeFlag | platform::coregraphics::kDisplayRemoveFlag);
  EXPECT_EQ(platform::coregraphics::pointer_location_from_root(*list, 100, 100),
            (platform::coregraphics::PointerLocation{100, 1340}));
  ASSERT_EQ(list->screens().size(), 1u);
  EXPECT_EQ(list->bounds(7), (Rect{0, 0, 2560, 1440}));
  EXPECT_EQ(reads, afterTicks + 1);

  list.reset();
  EXPECT_EQ(events->registrations(), 0u);
  events->deliver(7, platform::coregraphics::kDisplayMovedFlag);  // nothing left to clear
}

}  // namespace
}  // namespace app::screen_manager_ui::testing
