// HID-level keys through XTest on a private Xvfb, seen by a focused X client: Shift then A arrive
// as keycode 38 with ShiftMask, the key state shows A while it is down and Command as Mod4.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) would break its templates.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

#include "platform/coregraphics/event_poster.h"
#include "platform/coregraphics/hardware_keys.h"
#include "platform/coregraphics/hid_keys.h"
#include "platform/coregraphics/tests/private_xvfb.h"
#include "platform/dispatch/manual_main_queue.h"

namespace platform::coregraphics {
namespace {

constexpr std::uint16_t kUsageA = 4;
constexpr std::uint16_t kMacA = 0;

PostedHIDEvent flags(std::uint32_t f) { return {HIDEventType::FlagsChanged, 0, 0, false, f, kHIDPostSetGlobalFlags}; }
PostedHIDEvent keyA(bool down, std::uint32_t f) {
  return {down ? HIDEventType::KeyDown : HIDEventType::KeyUp, kMacA, kUsageA, false, f, kHIDPostAsHIDManagerEvent};
}

// The next key event of the client, or none within about a second.
std::optional<XKeyEvent> nextKey(Display* display) {
  for (int i = 0; i < 200; ++i) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == KeyPress || event.type == KeyRelease) return event.xkey;
    }
    usleep(5'000);
  }
  return std::nullopt;
}

TEST(HIDKeysTest, UsagesAsLinuxKeysAndModifiersBack) {
  const struct {
    std::uint16_t usage;
    std::optional<std::uint16_t> key;
  } cases[] = {{4, 30}, {0x2C, 57}, {0x64, 86}, {0xE0, 29}, {0xE3, 125}, {0xE7, 126}, {0, std::nullopt},
               {0x95, std::nullopt}, {0xE8, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(linux_key_from_hid_usage(c.usage), c.key) << c.usage;
  for (std::uint16_t usage = 0xE0; usage <= 0xE7; ++usage)
    EXPECT_EQ(hid_modifier_usage_from_linux_key(*linux_key_from_hid_usage(usage)), usage);
  EXPECT_EQ(hid_modifier_usage_from_linux_key(30), std::nullopt);
}

// The poster only flushes: the server may read its requests after the state's own connection asks.
template <typename Done>
bool eventually(Done done) {
  for (int i = 0; i < 200 && !done(); ++i) usleep(5'000);
  return done();
}

TEST(XTestKeysTest, AFocusedClientSeesShiftedKeysAndTheStateFollows) {
  if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs Xvfb";
  PrivateXvfb xvfb;
  ASSERT_FALSE(xvfb.name().empty());
  setenv("DISPLAY", xvfb.name().c_str(), 1);
  Display* client = XOpenDisplay(xvfb.name().c_str());
  ASSERT_NE(client, nullptr);
  const Window window = XCreateSimpleWindow(client, DefaultRootWindow(client), 0, 0, 100, 100, 0, 0, 0);
  XSelectInput(client, window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
  XMapWindow(client, window);
  for (XEvent e;;) {
    XNextEvent(client, &e);
    if (e.type == MapNotify) break;
  }
  XSetInputFocus(client, window, RevertToParent, CurrentTime);
  XSync(client, False);

  // What XTest presses is not the computer's own keyboard.
  auto queue = std::make_shared<dispatch::ManualMainQueue>();
  std::vector<std::uint16_t> hardware;
  auto watch = x11_hardware_key_watch(queue, [&](std::uint16_t usage, bool) { hardware.push_back(usage); });
  ASSERT_TRUE(watch) << watch.error();

  auto poster = xtest_event_poster();
  ASSERT_TRUE(poster) << poster.error().message;
  auto state = x11_key_state_reader();
  ASSERT_TRUE(state) << state.error().message;

  ASSERT_TRUE((*poster)->post(flags(kFlagShift)));
  ASSERT_TRUE((*poster)->post(keyA(true, kFlagShift)));
  XSync(client, False);
  std::optional<XKeyEvent> key;
  do key = nextKey(client);
  while (key && !(key->type == KeyPress && key->keycode == 38));
  ASSERT_TRUE(key) << "no press of A";
  EXPECT_TRUE(key->state & ShiftMask);
  EXPECT_TRUE((*state)->key_pressed(kUsageA));
  EXPECT_EQ((*state)->modifier_flags(), kFlagShift);  // the client saw both, so the server has them

  ASSERT_TRUE((*poster)->post(keyA(false, kFlagShift)));
  ASSERT_TRUE((*poster)->post(flags(kFlagCommand)));
  XSync(client, False);
  EXPECT_TRUE(eventually([&] { return !(*state)->key_pressed(kUsageA); }));
  EXPECT_TRUE(eventually([&] { return (*state)->modifier_flags() == kFlagCommand; }))
      << "Shift released, Super_L held as Mod4";
  ASSERT_TRUE((*poster)->post(flags(kFlagCapsLock)));
  EXPECT_TRUE(eventually([&] { return (*state)->modifier_flags() == kFlagCapsLock; })) << "caps lock locks";
  ASSERT_TRUE((*poster)->post(flags(0)));
  EXPECT_TRUE(eventually([&] { return (*state)->modifier_flags() == 0u; }));
  usleep(100'000);
  queue->drain();
  EXPECT_TRUE(hardware.empty());
  XCloseDisplay(client);
}

}  // namespace
}  // namespace platform::coregraphics
