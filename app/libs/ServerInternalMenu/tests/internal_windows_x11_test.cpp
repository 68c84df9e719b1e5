// The stress tool and the debug-event marker as real X windows.
#include <gtest/gtest.h>

#include <QtWidgets/QLabel>

#include "app/libs/InterfaceHelpers/tests/window_screenshot.h"
#include "app/libs/ServerInternalMenu/qx_debug_event_window.h"
#include "app/libs/ServerInternalMenu/qx_stress_dog_window_controller.h"
#include "platform/dispatch/manual_main_queue.h"

namespace app::server_internal_menu {
namespace {

// Every hook is a stub, so the test disturbs neither connectivity nor the selection. The manual
// queue is never advanced, because start() sets the highlight itself without waiting for a tick.
TEST(InternalWindowsX11, StressToolShowsItsHighlightedTest) {
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  QXStressDogWindowController dog({.mainQueue = queue,
                                   .setConnectivityEnabled = [](bool) {},
                                   .selectClientSize = [](CGSize) {},
                                   .systemLog = [](const char*) {},
                                   .log = [](auto...) {}});
  dog.window()->move(20, 20);
  dog.showWindow();
  dog.networkTestStart();
  const QImage shot = interface_helpers::testing::screenshotOf(*dog.window(), "stress_tool");
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), dog.window()->size());
  // Converts the label's corner to window coordinates, which match screenshot pixels because the
  // sizes were just found equal.
  const QRect label = QRect(dog.networkLabel()->mapTo(dog.window(), QPoint(0, 0)), dog.networkLabel()->size());
  const QColor highlight = shot.pixelColor(label.topLeft() + QPoint(1, 1));
  EXPECT_EQ(highlight, QColor(Qt::red)) << highlight.name().toStdString();
  // This label has the same red palette, but its test is not running, so the red must not be
  // painted.
  const QRect other = QRect(dog.orivaneLabel()->mapTo(dog.window(), QPoint(0, 0)), dog.orivaneLabel()->size());
  EXPECT_NE(shot.pixelColor(other.topLeft() + QPoint(1, 1)), QColor(Qt::red));
}

TEST(InternalWindowsX11, MarkerDrawsItsCrosshairOverTheScreen) {
  QXDebugEventWindow marker;
  marker.setCenter(QPoint(300, 300));
  marker.show();
  const QImage shot = interface_helpers::testing::screenshotOf(marker, "event_marker");
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), QSize(64, 64));
  // Column 32 is the vertical line of the crosshair. Row 4 lies above the circle, which begins at
  // 8, so only the line can colour it.
  const QColor centre = shot.pixelColor(32, 4);
  EXPECT_GT(centre.red(), 200) << centre.name().toStdString();
  EXPECT_LT(centre.green(), 60);
  // Off the line and above the circle the marker draws nothing, so this pixel shows the screen
  // behind, which must be dark.
  EXPECT_LT(shot.pixelColor(20, 4).red(), 100);
}

}  // namespace
}  // namespace app::server_internal_menu
