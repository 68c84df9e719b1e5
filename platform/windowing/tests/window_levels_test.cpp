/*
 * Checks the bottom-first order that WindowLevels reports, using plain numbers as window keys, so
 * no window or X server is involved.
 */
#include "platform/windowing/window_levels.h"

#include <gtest/gtest.h>

namespace platform::windowing {
namespace {

using Keys = std::vector<WindowLevels::Key>;

TEST(WindowLevels, AHigherLevelStaysAboveWhateverIsRaisedBelowIt) {
  WindowLevels levels;
  levels.setLevel(1, kAboveRegionWindowLevel);
  levels.setLevel(2, kRegionWindowLevel);
  levels.setLevel(3, kStatusWindowLevel);
  EXPECT_EQ(levels.order(), (Keys{3, 2, 1}));
  // Raising the overlay brings it to the top of its own level only.
  levels.setLevel(4, kRegionWindowLevel);
  // Window 4 was set last and lay above 2; raising 2 gives it the newer stamp, yet 1 stays on top
  // by its level.
  EXPECT_EQ(levels.raise(2), (Keys{3, 4, 2, 1}));
  EXPECT_EQ(levels.raise(3), (Keys{3, 4, 2, 1}));
}

TEST(WindowLevels, ChangingALevelMovesTheWindowAndRemovingDropsIt) {
  WindowLevels levels;
  levels.setLevel(1, kRegionWindowLevel);
  levels.setLevel(2, kRegionWindowLevel);
  levels.setLevel(1, kStatusWindowLevel);
  EXPECT_EQ(levels.order(), (Keys{1, 2}));
  levels.setLevel(1, kAboveRegionWindowLevel);
  EXPECT_EQ(levels.order(), (Keys{2, 1}));
  levels.remove(1);
  // Raising a removed key does not bring it back.
  EXPECT_EQ(levels.raise(1), (Keys{2}));
}

}  // namespace
}  // namespace platform::windowing
