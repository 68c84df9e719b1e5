/*
 * Checks how a display list is turned into screens: the main display is put first, and frames are
 * measured upwards from its bottom edge while bounds keep counting down from its top. Screens are
 * read from a list passed in, or from one installed for NSMainScreen.
 */
#include "platform/coregraphics/ns_screen.h"

#include <gtest/gtest.h>

#include "platform/coregraphics/recording_display_list.h"
#include "platform/coregraphics/tests/fake_screen_display.h"

namespace platform::coregraphics {
namespace {

TEST(NSScreens, TheMainDisplayComesFirstAndFramesTurnAboutItsHeight) {
  // A taller display to the left of the main one, its top 200 above the main display's top.
  RecordingDisplayList list({fake_screen_display(7, {-1200, -200, 1200, 1920}), fake_screen_display(3, {0, 0, 1440, 900}, 0xEEEF)}, 3);
  const auto screens = screens_of(list);
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0].displayID, 3u);
  EXPECT_EQ(screens[0].frame, (Rect{0, 0, 1440, 900}));
  EXPECT_EQ(screens[0].vendorNumber, 0xEEEFu);
  EXPECT_EQ(screens[1].displayID, 7u);
  // The main height less the display's bottom edge: 900 - (-200 + 1920) = -820.
  EXPECT_EQ(screens[1].frame, (Rect{-1200, 900 + 200 - 1920, 1200, 1920}));
  EXPECT_EQ(screens[1].bounds, (Rect{-1200, -200, 1200, 1920}));
  EXPECT_EQ(screens[1].deviceSize, (std::pair{1200.0, 1920.0}));
  EXPECT_EQ(screens[1].backingScaleFactor, 1.0);
}

TEST(NSScreens, ADisplayWithoutSizeHasNoDeviceSizeAndAnInstalledListIsRead) {
  FakeDisplay blank = fake_screen_display(5, {0, 0, 0, 0});
  auto list = std::make_shared<RecordingDisplayList>(std::vector{blank}, 5);
  install_screen_display_list(list);
  const auto main = NSMainScreen();
  // Taken out before the assertions, since a failing ASSERT_TRUE returns at once and would leave
  // this list installed for later tests.
  install_screen_display_list(nullptr);
  ASSERT_TRUE(main);
  EXPECT_EQ(main->displayID, 5u);
  EXPECT_FALSE(main->deviceSize);
}

}  // namespace
}  // namespace platform::coregraphics
