/*
 * Tests the names given to event type codes and the small marker window that shows an event's
 * position. The drawing test renders the content view into a transparent image, so alpha 0 proves
 * that nothing was painted at a pixel. The last test covers window flags, mouse transparency and
 * placement.
 */
#include <gtest/gtest.h>

#include <QtGui/QImage>

#include "app/libs/ServerInternalMenu/qx_debug_event_window.h"

namespace app::server_internal_menu {
namespace {

// Codes in the gaps between known types must keep their number in the fallback text.
TEST(EventTypeNames, KnownCodesAndTheFallback) {
  struct Case {
    std::uint32_t code;
    const char* name;
  } cases[] = {
      {0, "[unknown:0]"},          {1, "kCGEventLeftMouseDown"},    {2, "kCGEventLeftMouseUp"},
      {3, "kCGEventRightMouseDown"}, {4, "kCGEventRightMouseUp"},   {5, "kCGEventMouseMoved"},
      {6, "kCGEventLeftMouseDragged"}, {7, "kCGEventRightMouseDragged"}, {8, "[unknown:8]"},
      {9, "[unknown:9]"},          {10, "kCGEventKeyDown"},         {11, "kCGEventKeyUp"},
      {12, "kCGEventFlagsChanged"}, {13, "[unknown:13]"},           {21, "[unknown:21]"},
      {22, "kCGEventScrollWheel"}, {23, "[unknown:23]"},            {25, "[unknown:25]"},
  };
  for (const Case& c : cases) EXPECT_EQ(QXStringFromCGEventType(c.code), c.name) << c.code;
}

// The thresholds accept a partly transparent edge pixel but not a faint one.
bool red(const QImage& image, int x, int y) {
  const QColor c = image.pixelColor(x, y);
  return c.alpha() > 100 && c.red() > 200 && c.green() < 60;
}

TEST(DebugEventMarker, CrosshairIsOneDevicePixelAtRatioTwo) {
  QXDebugEventWindow window;
  // 128 pixels at ratio 2 cover the marker's 64 points, so device coordinates are twice the point
  // coordinates.
  QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  image.fill(Qt::transparent);
  window.contentView()->render(&image);
  // The vertical line is device column 64 (0.5 point at x 32), the horizontal one device row 63.
  EXPECT_TRUE(red(image, 64, 4));
  EXPECT_TRUE(red(image, 64, 120));
  // Empty neighbours on both sides show that the line is not smeared over two columns.
  EXPECT_EQ(image.pixelColor(63, 4).alpha(), 0);
  EXPECT_EQ(image.pixelColor(65, 4).alpha(), 0);
  EXPECT_TRUE(red(image, 4, 63));
  EXPECT_EQ(image.pixelColor(4, 62).alpha(), 0);
  EXPECT_EQ(image.pixelColor(4, 64).alpha(), 0);
  // The circle in (8, 8, 48, 48) points: its left end at 8 points, nothing in its corner or middle.
  EXPECT_TRUE(red(image, 15, 70) || red(image, 16, 70));
  // The right end is at 8 + 48 = 56 points, device 112; either adjoining column may carry the
  // stroke.
  EXPECT_TRUE(red(image, 111, 70) || red(image, 112, 70));
  EXPECT_EQ(image.pixelColor(17, 17).alpha(), 0);
  // About 35 pixels from the centre (64, 64), so well inside the radius of 48: the circle is not
  // filled.
  EXPECT_EQ(image.pixelColor(40, 90).alpha(), 0);
  EXPECT_EQ(image.pixelColor(4, 90).alpha(), 0);
}

TEST(DebugEventMarker, FloatsWithoutInputOrFocus) {
  QXDebugEventWindow window;
  EXPECT_EQ(window.size(), QSize(64, 64));
  for (const Qt::WindowType flag : {Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint, Qt::WindowTransparentForInput,
                                    Qt::WindowDoesNotAcceptFocus}) {
    EXPECT_TRUE(window.windowFlags() & flag) << flag;
  }
  EXPECT_TRUE(window.ignoresMouseEvents());
  window.setIgnoresMouseEvents(false);
  EXPECT_FALSE(window.windowFlags() & Qt::WindowTransparentForInput);
  EXPECT_FALSE(window.ignoresMouseEvents());
  window.setCenter(QPoint(100, 200));
  // Half of the 64-point size is subtracted: 100 - 32 = 68 and 200 - 32 = 168.
  EXPECT_EQ(window.pos(), QPoint(68, 168));
}

}  // namespace
}  // namespace app::server_internal_menu
