// Placeholders under the offscreen platform.
#include <QApplication>

#include <gtest/gtest.h>

#include <regex>

#include "app/libs/ScreenManagerUI/Placeholder/qx_orivane_placeholder.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_window_level.h"

namespace app::screen_manager_ui {
namespace {

// Keeps a copy of each screen it is handed, so a test can read the requests after the click;
// nothing moves the region.
class RecordingPlaceholderDelegate final : public QXOrivanePlaceholderDelegate {
 public:
  void setSelectedScreen(const QXScreenWindowController::Screen& screen) override { selected.push_back(screen); }
  std::vector<QXScreenWindowController::Screen> selected;
};

// Frame and bounds are the same 640 by 480 rectangle at the origin, so tests vary only the scale.
// The id 77 lets the button test recognise this screen.
platform::coregraphics::NSScreen screenWithScale(double scale) {
  platform::coregraphics::NSScreen screen;
  screen.displayID = 77;
  screen.frame = {0, 0, 640, 480};
  screen.bounds = {0, 0, 640, 480};
  screen.backingScaleFactor = scale;
  return screen;
}

// Reads the number out of a whole-title match and gives -1 for any other title. The title needs
// its own variable because the match results point into that string.
int titleNumber(const QXOrivanePlaceholder& placeholder) {
  std::smatch match;
  const std::string title = placeholder.window()->windowTitle().toStdString();
  if (!std::regex_match(title, match, std::regex("Placeholder (\\d+)"))) return -1;
  return std::stoi(match[1]);
}

TEST(Placeholder, WindowsAreNumberedInLoadOrder) {
  // The count runs across the process, so earlier tests may have used numbers already. Only the
  // steps from the first title are checked: n, n + 1, n + 2, whichever way the placeholder was
  // made.
  const auto first = QXOrivanePlaceholder::orivanePlaceholderForScreen(std::nullopt);
  const auto second = std::make_unique<QXOrivanePlaceholder>();
  const auto third = QXOrivanePlaceholder::orivanePlaceholderForScreen(screenWithScale(1));
  const int n = titleNumber(*first);
  ASSERT_GE(n, 0);
  EXPECT_EQ(titleNumber(*second), n + 1);
  EXPECT_EQ(titleNumber(*third), n + 2);
}

TEST(Placeholder, TheGreyWindowNeverTakesTheKeyboardAndSitsAtTheRegionLevel) {
  QXOrivanePlaceholder placeholder(screenWithScale(2));
  auto* window = placeholder.placeholderWindow();
  EXPECT_FALSE(window->canBecomeKeyWindow());
  EXPECT_FALSE(window->becomeFirstResponder());
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_EQ(QXWindowLevel(*window), platform::windowing::kRegionWindowLevel);
  // One device pixel of a 2x screen.
  EXPECT_DOUBLE_EQ(placeholder.messageBorderWidth(), 0.5);
  EXPECT_DOUBLE_EQ(QXOrivanePlaceholder(screenWithScale(1)).messageBorderWidth(), 1.0);
}

TEST(Placeholder, ShowingTwiceLeavesOneTrackingAreaOverTheMessage) {
  QXOrivanePlaceholder placeholder(screenWithScale(1));
  placeholder.showWindow();
  const auto firstTag = placeholder.messageTrackingRectTag();
  // The tag field starts at 0 and the window hands out tags from 1, so a positive tag means an
  // area was registered.
  EXPECT_GT(firstTag, 0);
  placeholder.showWindow();
  EXPECT_EQ(placeholder.placeholderWindow()->trackingRectCount(), 1u);
  // The count of one would also hold if the second show did nothing. A changed tag as well shows
  // that the old area was removed and a new one added.
  EXPECT_NE(placeholder.messageTrackingRectTag(), firstTag);
  EXPECT_EQ(placeholder.window()->size(), QSize(640, 480));
  // No event loop runs before the next check, so the window has to be hidden by the time fadeOut
  // returns.
  placeholder.fadeOut();
  EXPECT_FALSE(placeholder.window()->isVisible());
}

TEST(Placeholder, TheButtonAsksForItsScreen) {
  QXOrivanePlaceholder placeholder(screenWithScale(1));
  auto delegate = std::make_shared<RecordingPlaceholderDelegate>();
  placeholder.setDelegate(delegate);
  // click() emits the signal on a hidden button too, so the placeholder need not be shown.
  placeholder.selectDisplayButton()->click();
  ASSERT_EQ(delegate->selected.size(), 1u);
  // A screen may be empty, so this must hold before its id is read below.
  ASSERT_TRUE(delegate->selected[0]);
  EXPECT_EQ(delegate->selected[0]->displayID, 77u);
}

}  // namespace
}  // namespace app::screen_manager_ui
