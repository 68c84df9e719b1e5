// Virtual displays on a real X server: the dummy-driver Xorg of the test services, whose screen can
// grow, and the test services' display (Xvfb), whose screen cannot.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/coregraphics/virtual_display.h"
#include "platform/coregraphics/xrandr_display_list.h"
#include "platform/dispatch/manual_main_queue.h"

namespace platform::coregraphics {
namespace {

using namespace std::chrono_literals;

struct Geometry {
  int width = 0, height = 0;
};

// A connection of the test's own, so the checks see what the server tells another client and not
// what the factory believes. It closes the connection it opened. The queries pass dpy_ to Xlib
// unchecked, so a test asserts the object is true before it uses them.
class Server {
 public:
  explicit Server(const std::string& name) : dpy_(XOpenDisplay(name.c_str())) {}
  ~Server() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  explicit operator bool() const { return dpy_ != nullptr; }
  ::Display* dpy() const { return dpy_; }
  // Asks the server for the root window's size on each call. DisplayWidth and DisplayHeight would
  // answer from values Xlib stored at connection time and could miss a screen that has grown or
  // shrunk since.
  Geometry screen() const {
    ::Window root = 0;
    int x = 0, y = 0;
    unsigned int w = 0, h = 0, b = 0, d = 0;
    XGetGeometry(dpy_, DefaultRootWindow(dpy_), &root, &x, &y, &w, &h, &b, &d);
    return {static_cast<int>(w), static_cast<int>(h)};
  }
  Geometry maximum() const {
    int min_w = 0, min_h = 0, max_w = 0, max_h = 0;
    XRRGetScreenSizeRange(dpy_, DefaultRootWindow(dpy_), &min_w, &min_h, &max_w, &max_h);
    return {max_w, max_h};
  }
  // The monitor named `name`: its x, y, width and height; none when there is none.
  std::optional<std::array<int, 4>> monitor(const char* name) const {
    int count = 0;
    // False asks for inactive monitors as well, so a monitor cannot be missed for being inactive.
    XRRMonitorInfo* monitors = XRRGetMonitors(dpy_, DefaultRootWindow(dpy_), False, &count);
    std::optional<std::array<int, 4>> out;
    // Monitor names are atoms, so the search compares numbers. With False the atom is created if
    // the server lacks it; it then matches no monitor and the result stays empty.
    const ::Atom atom = XInternAtom(dpy_, name, False);
    for (int i = 0; i < count; ++i) {
      if (monitors[i].name == atom) out = std::array<int, 4>{monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height};
    }
    if (monitors) XRRFreeMonitors(monitors);
    return out;
  }

 private:
  ::Display* dpy_;
};

// The name and serial number are the same for all callers. The refusal of a second display with
// the same name depends on that, as do the lookups by name.
VirtualDisplayDescriptor product(std::uint32_t width, std::uint32_t height) {
  return {"Tessaron Display", width, height, 262.85, 197.04, 0xEEEF, 0xEEEE, 1};
}

// Two modes at 60 Hz, the full size first and then half of it: 2732 x 2048 is followed by 1366 x
// 1024. The first is the one expected to be current after creation.
VirtualDisplaySettings modes(std::uint32_t width, std::uint32_t height) {
  return {true, {{width, height, 60}, {width / 2, height / 2, 60}}};
}

// Turns an unset variable into an empty string, so one empty() test in the caller covers both
// unset and empty.
std::string xorgDisplay() {
  const char* name = std::getenv("SORVIK_TEST_XORG_DISPLAY");
  return name ? name : "";
}

TEST(X11VirtualDisplay, AMonitorRightOfTheScreenThatTheDisplayListNamesAndReleaseUndoes) {
  const std::string name = xorgDisplay();
  if (name.empty()) GTEST_SKIP() << "no dummy-driver Xorg (SORVIK_TEST_XORG_DISPLAY)";
  Server server(name);
  ASSERT_TRUE(server);
  // Taken before the display exists, since both the placement and the restored size are checked
  // against it.
  const Geometry before = server.screen();
  auto queue = std::make_shared<dispatch::ManualMainQueue>();
  auto factory = x11_virtual_display_factory(name, queue);
  bool terminated = false;
  auto made = factory->create(product(2732, 2048), modes(2732, 2048), [&](const std::string&) { terminated = true; });
  ASSERT_TRUE(made) << made.error().reason;
  const auto monitor = server.monitor("Tessaron Display");
  ASSERT_TRUE(monitor);
  // The monitor starts where the old screen ended: with a screen 1920 wide it lies at x = 1920 and
  // the screen becomes 1920 + 2732 = 4652 wide. The height grows only if the monitor is taller
  // than the screen was.
  EXPECT_EQ(*monitor, (std::array<int, 4>{before.width, 0, 2732, 2048}));
  EXPECT_EQ(server.screen().width, before.width + 2732);
  EXPECT_EQ(server.screen().height, std::max(before.height, 2048));

  XrandrDisplayList list(name);
  const DisplayId id = (*made)->displayID();
  bool listed = false;
  for (const auto& screen : list.screens()) listed = listed || (screen.id == id && screen.localized_name == "Tessaron Display");
  EXPECT_TRUE(listed);
  EXPECT_EQ(list.vendor_number(id), 0xEEEFu);
  EXPECT_EQ(list.model_number(id), 0xEEEEu);
  EXPECT_EQ(list.serial_number(id), 1u);
  EXPECT_EQ(list.bounds(id), (Rect{static_cast<double>(before.width), 0, 2732, 2048}));
  EXPECT_EQ(list.current_mode(id)->pixel_width, 2732u);
  EXPECT_EQ(list.current_mode(id)->refresh_rate, 60.0);
  EXPECT_EQ(list.product_name(id), "Tessaron Display");
  EXPECT_NE(list.main_display_id(), id);

  // A second display of the same name is refused while the first lives.
  EXPECT_FALSE(factory->create(product(100, 100), modes(100, 100), nullptr));

  // Releasing the handle undoes everything before it returns: the server is queried right after,
  // with no drain of the queue in between.
  made->reset();
  EXPECT_FALSE(server.monitor("Tessaron Display"));
  EXPECT_EQ(server.screen().width, before.width);
  EXPECT_EQ(server.screen().height, before.height);
  for (const auto& screen : list.screens()) EXPECT_NE(screen.id, id);
  // Runs whatever is still queued, so that a termination callback posted by the release would show
  // up here. An ordinary release must not report one.
  queue->drain();
  EXPECT_FALSE(terminated);
}

TEST(X11VirtualDisplay, AMonitorRemovedByOthersEndsTheDisplay) {
  const std::string name = xorgDisplay();
  if (name.empty()) GTEST_SKIP() << "no dummy-driver Xorg (SORVIK_TEST_XORG_DISPLAY)";
  Server server(name);
  ASSERT_TRUE(server);
  auto queue = std::make_shared<dispatch::ManualMainQueue>();
  auto factory = x11_virtual_display_factory(name, queue);
  std::string reason;
  auto made = factory->create(product(1366, 1024), modes(1366, 1024), [&](const std::string& r) { reason = r; });
  ASSERT_TRUE(made) << made.error().reason;
  // Deleted over the test's own connection, so the display has to learn of it from the server. The
  // XSync after it makes sure the server has handled the request before the wait starts.
  XRRDeleteMonitor(server.dpy(), DefaultRootWindow(server.dpy()), XInternAtom(server.dpy(), "Tessaron Display", False));
  XSync(server.dpy(), False);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The callback arrives through the manual queue, which runs nothing until it is drained, so the
  // loop has to drain as well as wait. The deadline turns a lost notification into a failed check
  // below instead of a hang.
  while (reason.empty() && std::chrono::steady_clock::now() < deadline) {
    queue->drain();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(reason, "the monitor was removed");
  // The handle is still held after the monitor has gone, and releasing it must still bring the
  // screen back to its first width.
  made->reset();
  EXPECT_EQ(server.screen().width, 1920);
}

TEST(X11VirtualDisplay, AScreenThatCannotGrowRefusesTheDisplayAndNamesItsLimit) {
  // The dummy Xorg when there is one (asked for more than its maximum), else the usual display.
  std::string name = xorgDisplay();
  const char* usual = std::getenv("DISPLAY");
  if (name.empty() && usual) name = usual;
  if (name.empty()) GTEST_SKIP() << "no X display";
  Server server(name);
  ASSERT_TRUE(server);
  const Geometry before = server.screen();
  const Geometry maximum = server.maximum();
  // Wide enough to pass the limit by at least one pixel. With a maximum of 8192 and a screen of
  // 1920 it is 6273, and 1920 + 6273 = 8193. Where the maximum equals the present width the
  // difference is just 1, so 2732 is used.
  const auto width = static_cast<std::uint32_t>(std::max(2732, maximum.width - before.width + 1));
  if (static_cast<long long>(before.width) + width <= maximum.width) GTEST_SKIP() << "this screen can grow";
  auto factory = x11_virtual_display_factory(name);
  auto made = factory->create(product(width, 2048), modes(width, 2048), nullptr);
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().reason.find(std::to_string(maximum.width) + " x " + std::to_string(maximum.height)), std::string::npos) << made.error().reason;
  // A refusal must leave no trace: neither a monitor nor a widened screen.
  EXPECT_FALSE(server.monitor("Tessaron Display"));
  EXPECT_EQ(server.screen().width, before.width);
}

}  // namespace
}  // namespace platform::coregraphics
