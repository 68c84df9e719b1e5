// The pointer's place as the window system shows it, read on a private Xvfb after the pointer was
// warped there: what relative mouse moves start from.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) would break its templates.
#include <X11/Xlib.h>

#include <cstdlib>

#include "platform/coregraphics/cursor_visibility.h"
#include "platform/coregraphics/tests/private_xvfb.h"

namespace platform::coregraphics {
namespace {

TEST(PointerLocationTest, TheWarpedPointerIsReadInScreenPixels) {
  // Kept to the end of the process: the connection, opened later, is closed before it.
  static PrivateXvfb xvfb("800x600x24");
  ASSERT_FALSE(xvfb.name().empty()) << "Xvfb did not start";
  // The process's one connection opens on first use, on the display named then.
  ASSERT_EQ(setenv("DISPLAY", xvfb.name().c_str(), 1), 0);
  Display* display = XOpenDisplay(xvfb.name().c_str());
  ASSERT_NE(display, nullptr);
  for (const auto& [x, y] : {std::pair{123, 45}, std::pair{799, 599}, std::pair{0, 0}}) {
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
    XSync(display, False);
    EXPECT_EQ(main_display_pointer_location(), (std::pair<double, double>{x, y}));
  }
  XCloseDisplay(display);
}

}  // namespace
}  // namespace platform::coregraphics
