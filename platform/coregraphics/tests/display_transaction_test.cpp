/*
 * Checks the planning of a display rearrangement as plain data, then the same rules through a list
 * that batches changes. plan_configuration takes a desk and the staged changes and returns a plan
 * or an error, so its tests need no list. The last test drives RecordingDisplayList, where the
 * configure calls sit between a begin and either a complete or a cancel.
 */
#include "platform/coregraphics/display_transaction.h"

#include <gtest/gtest.h>

#include "platform/coregraphics/recording_display_list.h"

namespace platform::coregraphics {
namespace {

ModeInfo mode(std::size_t w, std::size_t h, double hz = 60.0) { return ModeInfo{w, h, w, h, hz, kModeValid, {}}; }

// The mode is sized from the bounds, so a display starts unturned with the two in agreement.
LaidOutDisplay display(DisplayId id, Rect bounds) {
  return {id, bounds, mode(static_cast<std::size_t>(bounds.width), static_cast<std::size_t>(bounds.height)), 0.0};
}

// Ids run 1, 2, 3 in list order: the plan test looks a display up with at(id - 1) and would read
// the wrong one if the order changed.
const std::vector<LaidOutDisplay> kDesk = {display(1, {0, 0, 1920, 1080}), display(2, {1920, 0, 1280, 800}),
                                           display(3, {0, 1080, 1024, 768})};

TEST(DisplayTransactionPlan, MirroringIsTheFirstEarlierDisplayWithTheSameBounds) {
  auto desk = kDesk;
  desk[1].bounds = desk[2].bounds = desk[0].bounds;
  EXPECT_EQ(mirror_parent_in(desk, 1), 0u);
  EXPECT_EQ(mirror_parent_in(desk, 2), 1u);
  // Display 3 now matches both others and answers 1, the first in the list. An id outside the
  // desk, such as 9 below, answers 0 like an unmirrored display.
  EXPECT_EQ(mirror_parent_in(desk, 3), 1u);
  EXPECT_EQ(mirror_parent_in(kDesk, 2), 0u);
  EXPECT_EQ(mirror_parent_in(kDesk, 9), 0u);
}

TEST(DisplayTransactionPlan, AppliesChangesInOrder) {
  struct Case {
    const char* name;
    std::vector<StagedChange> staged;
    bool shift;
    DisplayId id;
    Rect bounds;
    double rotation;
  };
  // With display 2 at x -1280, the shift adds 1280 to the whole desk: 2 lands at 0 and 1 at 1280.
  // A display un-mirrored from 1 starts at the desktop's right edge, 1920, and keeps the 1920 x
  // 1080 it had as a mirror, not its earlier 1280 x 800.
  const Case cases[] = {
      {"origin kept unshifted", {StagedOrigin{2, -1280, 0}}, false, 2, {-1280, 0, 1280, 800}, 0},
      {"origin shifted to zero", {StagedOrigin{2, -1280, 0}}, true, 2, {0, 0, 1280, 800}, 0},
      {"the others follow the shift", {StagedOrigin{2, -1280, 0}}, true, 1, {1280, 0, 1920, 1080}, 0},
      {"mirror takes the parent's bounds", {StagedMirror{2, 1}}, true, 2, {0, 0, 1920, 1080}, 0},
      {"un-mirroring goes right of the desktop", {StagedMirror{2, 1}, StagedMirror{2, 0}}, true, 2,
       {1920, 0, 1920, 1080}, 0},
      {"un-mirroring an unmirrored display stays", {StagedMirror{2, 0}}, true, 2, {1920, 0, 1280, 800}, 0},
      {"mode sets the size", {StagedMode{3, mode(800, 600)}}, true, 3, {0, 1080, 800, 600}, 0},
      {"a quarter turn swaps the size", {StagedRotation{3, 90}}, true, 3, {0, 1080, 768, 1024}, 90},
      {"a half turn keeps it", {StagedRotation{3, 180}}, true, 3, {0, 1080, 1024, 768}, 180},
      {"a mode on a turned display is turned", {StagedRotation{3, 270}, StagedMode{3, mode(800, 600)}}, true, 3,
       {0, 1080, 600, 800}, 270},
  };
  for (const auto& c : cases) {
    const auto plan = plan_configuration(kDesk, c.staged, c.shift);
    ASSERT_TRUE(plan) << c.name;
    const auto& d = plan->displays.at(c.id - 1);
    EXPECT_EQ(d.bounds, c.bounds) << c.name;
    EXPECT_EQ(d.rotation, c.rotation) << c.name;
  }
}

TEST(DisplayTransactionPlan, ExtentAndRefusals) {
  const auto plan = plan_configuration(kDesk, {StagedOrigin{2, -1280, -100}}, true);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->width, 1280 + 1920);
  // Display 2 starts at y -100 and display 3 ends at 1080 + 768 = 1848, so the height is 1948.
  EXPECT_EQ(plan->height, 100 + 1080 + 768);
  EXPECT_EQ(plan_configuration(kDesk, {StagedOrigin{9, 0, 0}}, true).error(), kIllegalArgument);
  EXPECT_EQ(plan_configuration(kDesk, {StagedMirror{1, 1}}, true).error(), kIllegalArgument);
  EXPECT_EQ(plan_configuration(kDesk, {StagedMirror{1, 9}}, true).error(), kIllegalArgument);
}

TEST(RecordingDisplayListTransaction, CancelledBatchChangesNothingAndCompletedOneApplies) {
  std::vector<FakeDisplay> displays(2);
  displays[0].id = 1, displays[0].bounds = {0, 0, 1920, 1080}, displays[0].current_mode = mode(1920, 1080);
  displays[1].id = 2, displays[1].bounds = {0, 0, 1920, 1080}, displays[1].current_mode = mode(1920, 1080);
  RecordingDisplayList list(displays, 1);
  EXPECT_EQ(list.mirrors_display(2), 1u);

  ASSERT_EQ(list.begin_configuration(), kSuccess);
  // Parent 0 stands for un-mirroring. The call succeeds at once but only stages the change, so
  // after the cancel display 2 still mirrors 1.
  EXPECT_EQ(list.configure_display_mirror_of_display(2, 0), kSuccess);
  EXPECT_EQ(list.cancel_configuration(), kSuccess);
  EXPECT_EQ(list.mirrors_display(2), 1u);
  EXPECT_TRUE(list.applied_changes().empty());

  ASSERT_EQ(list.begin_configuration(), kSuccess);
  EXPECT_EQ(list.configure_display_mirror_of_display(2, 0), kSuccess);
  EXPECT_EQ(list.complete_configuration(), kSuccess);
  EXPECT_EQ(list.mirrors_display(2), 0u);
  EXPECT_EQ(list.bounds(2), (Rect{1920, 0, 1920, 1080}));
  EXPECT_EQ(list.applied_changes(), (std::vector<StagedChange>{StagedMirror{2, 0}}));
  EXPECT_EQ(list.calls(), (std::vector<std::string>{"begin", "mirror", "cancel", "begin", "mirror", "complete"}));
}

}  // namespace
}  // namespace platform::coregraphics
