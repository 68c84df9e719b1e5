// Display transactions on the dummy-driver Xorg of the test services (its screen can grow): a
// virtual monitor moved left of the output shifts the desktop back to 0, 0; a cancelled batch
// changes nothing; moving it back restores the first layout; releasing it while it is left of the
// output puts the output back at 0, 0 in a screen of the first size.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "platform/coregraphics/virtual_display.h"
#include "platform/coregraphics/xrandr_display_list.h"
#include "platform/dispatch/manual_main_queue.h"

namespace platform::coregraphics {
namespace {

// The root window's width and height on the named server.
std::pair<unsigned, unsigned> root_extent_of(const char* name) {
  ::Display* dpy = XOpenDisplay(name);
  if (dpy == nullptr) return {0, 0};
  ::Window root = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  XGetGeometry(dpy, DefaultRootWindow(dpy), &root, &x, &y, &width, &height, &border, &depth);
  XCloseDisplay(dpy);
  return {width, height};
}

TEST(X11DisplayTransaction, MovesTheVirtualMonitorLeftAndBack) {
  const char* name = std::getenv("SORVIK_TEST_XORG_DISPLAY");
  if (name == nullptr || *name == '\0') GTEST_SKIP() << "no dummy-driver Xorg (SORVIK_TEST_XORG_DISPLAY)";
  auto queue = std::make_shared<dispatch::ManualMainQueue>();
  auto factory = x11_virtual_display_factory(name, queue);
  XrandrDisplayList list(name);
  const DisplayId main = list.main_display_id();
  ASSERT_NE(main, 0u);
  const Rect output = list.bounds(main);
  VirtualDisplayDescriptor descriptor{"Tessaron Transaction Test", 1024, 768, 200, 150, 0xEEEF, 0xEEEE, 7};
  auto made = factory->create(descriptor, {false, {{1024, 768, 60}}}, {});
  ASSERT_TRUE(made) << made.error().reason;
  const DisplayId virtual_id = (*made)->displayID();
  ASSERT_EQ(list.bounds(virtual_id), (Rect{output.x + output.width, 0, 1024, 768}));

  ASSERT_EQ(list.begin_configuration(), kSuccess);
  ASSERT_EQ(list.configure_display_mirror_of_display(virtual_id, main), kSuccess);
  ASSERT_EQ(list.cancel_configuration(), kSuccess);
  EXPECT_EQ(list.mirrors_display(virtual_id), 0u);
  EXPECT_EQ(list.complete_configuration(), kIllegalArgument) << "the transaction ended with the cancel";

  ASSERT_EQ(list.begin_configuration(), kSuccess);
  ASSERT_EQ(list.configure_display_origin(virtual_id, -1024, 0), kSuccess);
  ASSERT_EQ(list.complete_configuration(), kSuccess);
  EXPECT_EQ(list.bounds(virtual_id), (Rect{0, 0, 1024, 768}));
  EXPECT_EQ(list.bounds(main), (Rect{1024, 0, output.width, output.height}));

  ASSERT_EQ(list.begin_configuration(), kSuccess);
  ASSERT_EQ(list.configure_display_origin(virtual_id, static_cast<std::int32_t>(1024 + output.width), 0), kSuccess);
  ASSERT_EQ(list.complete_configuration(), kSuccess);
  EXPECT_EQ(list.bounds(main), output);
  EXPECT_EQ(list.bounds(virtual_id), (Rect{output.width, 0, 1024, 768}));
  EXPECT_EQ(list.configure_display_rotation(virtual_id, 90), kIllegalArgument) << "outside a transaction";
}

TEST(X11DisplayTransaction, ReleasingTheMonitorLeftOfTheOutputPutsTheOutputBackAtTheOrigin) {
  const char* name = std::getenv("SORVIK_TEST_XORG_DISPLAY");
  if (name == nullptr || *name == '\0') GTEST_SKIP() << "no dummy-driver Xorg (SORVIK_TEST_XORG_DISPLAY)";
  auto queue = std::make_shared<dispatch::ManualMainQueue>();
  auto factory = x11_virtual_display_factory(name, queue);
  XrandrDisplayList list(name);
  const DisplayId main = list.main_display_id();
  ASSERT_NE(main, 0u);
  const Rect output = list.bounds(main);
  ASSERT_EQ(output.x, 0.0);
  const auto extent = root_extent_of(name);
  VirtualDisplayDescriptor descriptor{"Tessaron Release Test", 2732, 2048, 263, 197, 0xEEEF, 0xEEEE, 8};
  auto made = factory->create(descriptor, {false, {{2732, 2048, 60}}}, {});
  ASSERT_TRUE(made) << made.error().reason;
  const DisplayId virtual_id = (*made)->displayID();
  ASSERT_EQ(list.begin_configuration(), kSuccess);
  // Left of the output, bottom edges flush, as the tablet's move asks.
  ASSERT_EQ(list.configure_display_origin(virtual_id, -2732, static_cast<std::int32_t>(output.height) - 2048), kSuccess);
  ASSERT_EQ(list.complete_configuration(), kSuccess);
  ASSERT_EQ(list.bounds(virtual_id), (Rect{0, 0, 2732, 2048}));
  ASSERT_EQ(list.bounds(main), (Rect{2732, 2048 - output.height, output.width, output.height}));

  made->reset();
  EXPECT_EQ(list.bounds(main), output);
  EXPECT_EQ(root_extent_of(name), extent);
  EXPECT_EQ(list.bounds(virtual_id), Rect{}) << "the monitor is gone";
}

}  // namespace
}  // namespace platform::coregraphics
