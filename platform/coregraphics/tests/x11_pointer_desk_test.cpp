// The pointer and the screens in one bottom-left space on a desk whose second display reaches
// lower than the primary: the dummy-driver Xorg of the test services (1920 x 1080, primary) with a
// 1280 x 1440 virtual display right of it, the pointer read with XQueryPointer after a real warp.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) would break its templates.
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

#include "platform/coregraphics/ns_screen.h"
#include "platform/coregraphics/pointer.h"
#include "platform/coregraphics/virtual_display.h"
#include "platform/coregraphics/xrandr_display_list.h"
#include "platform/dispatch/manual_main_queue.h"

namespace platform::coregraphics {
namespace {

bool contains(const Rect& frame, const PointerLocation& point) {
  return point.x >= frame.x && point.x < frame.x + frame.width && point.y > frame.y && point.y <= frame.y + frame.height;
}

TEST(X11PointerDesk, ThePointerLiesOnTheScreenItIsOnWhenTheSecondDisplayIsTaller) {
  const char* name = std::getenv("SORVIK_TEST_XORG_DISPLAY");
  if (name == nullptr || *name == '\0') GTEST_SKIP() << "no dummy-driver Xorg (SORVIK_TEST_XORG_DISPLAY)";
  auto queue = std::make_shared<dispatch::ManualMainQueue>();
  auto made = x11_virtual_display_factory(name, queue)->create(
      {"Tessaron Display", 1280, 1440, 300, 340, 0xEEEF, 0xEEEE, 1}, {true, {{1280, 1440, 60}}}, nullptr);
  ASSERT_TRUE(made) << made.error().reason;
  auto list = std::make_shared<XrandrDisplayList>(name);
  const auto screens = screens_of(*list);
  ASSERT_EQ(screens.size(), 2u);
  const NSScreen& primary = screens[0];
  const NSScreen& tall = screens[1];
  ASSERT_EQ(primary.bounds.height, 1080);
  ASSERT_EQ(tall.bounds, (Rect{primary.bounds.width, 0, 1280, 1440}));
  // Flipped about the primary's height: the tall display reaches 360 below it.
  EXPECT_EQ(primary.frame, (Rect{0, 0, primary.bounds.width, 1080}));
  EXPECT_EQ(tall.frame, (Rect{primary.bounds.width, -360, 1280, 1440}));

  Display* display = XOpenDisplay(name);
  ASSERT_NE(display, nullptr);
  const auto pointer = x11_pointer(name, list);
  // The server keeps the pointer on its outputs' area, so it is warped on the primary only; the
  // tall display's frame above tells where it would be.
  struct Case {
    const char* where;
    int x, y;
    PointerLocation expected;
  } cases[] = {
      {"the primary's top left", 10, 10, {10, 1070}},
      {"the primary's bottom row", 500, 1079, {500, 1}},
      {"the primary's right edge", int(primary.bounds.width) - 1, 540, {primary.bounds.width - 1, 540}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, c.x, c.y);
    XSync(display, False);
    const auto location = pointer->mouse_location();
    ASSERT_TRUE(location);
    EXPECT_EQ(*location, c.expected);
    EXPECT_TRUE(contains(primary.frame, *location));
    EXPECT_FALSE(contains(tall.frame, *location));
    EXPECT_EQ(*location, pointer_location_from_root(*list, c.x, c.y));
  }
  XCloseDisplay(display);
  made->reset();
}

}  // namespace
}  // namespace platform::coregraphics
