// Buttons and wheels through XTest on a private Xvfb, seen by an X client under the pointer: the
// mouse's back and forward arrive as X buttons 8 and 9, further buttons by their own numbers, a
// stepping scroll as one click each and pixel scrolls as one click per 10 pixels.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) would break its templates.
#include <X11/Xlib.h>

#include <cstdlib>
#include <vector>

#include "platform/coregraphics/event_poster.h"
#include "platform/coregraphics/tests/private_xvfb.h"

namespace platform::coregraphics {
namespace {

// The buttons the client saw pressed, waiting about a second for `count` of them.
std::vector<unsigned> pressedButtons(Display* display, std::size_t count) {
  std::vector<unsigned> buttons;
  for (int i = 0; i < 200 && buttons.size() < count; ++i) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == ButtonPress) buttons.push_back(event.xbutton.button);
    }
    if (buttons.size() < count) usleep(5'000);
  }
  return buttons;
}

TEST(XTestPointerTest, ButtonsKeepTheirNumbersAndSteppingScrollsClickOncePerEvent) {
  if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs Xvfb";
  PrivateXvfb xvfb("640x480x24");
  ASSERT_FALSE(xvfb.name().empty());
  setenv("DISPLAY", xvfb.name().c_str(), 1);
  Display* client = XOpenDisplay(xvfb.name().c_str());
  ASSERT_NE(client, nullptr);
  const Window window = XCreateSimpleWindow(client, DefaultRootWindow(client), 0, 0, 640, 480, 0, 0, 0);
  XSelectInput(client, window, ButtonPressMask | StructureNotifyMask);
  XMapWindow(client, window);
  for (XEvent e;;) {
    XNextEvent(client, &e);
    if (e.type == MapNotify) break;
  }
  auto poster = xtest_event_poster();
  ASSERT_TRUE(poster) << poster.error().message;

  // As the mouse unit makes them: the button in the event, no button-number field.
  for (const MouseButtonNumber button : {2u, 3u, 4u, 5u}) {
    for (const auto kind : {MouseEventKind::OtherMouseDown, MouseEventKind::OtherMouseUp}) {
      PostedCGEvent event{kind, 100, 100, button, 0, {}};
      event.fields[cgfield::ClickState] = 1;
      ASSERT_TRUE((*poster)->post(event));
    }
  }
  // Three zoom steps in, one out; then pixels: 9 make nothing, 1 more a click.
  for (const auto& scroll : {PostedScroll{1, 0, true}, PostedScroll{1, 0, true}, PostedScroll{1, 0, true},
                             PostedScroll{-1, 0, true}, PostedScroll{9, 0}, PostedScroll{1, 0},
                             PostedScroll{0, -1, true}})
    ASSERT_TRUE((*poster)->post(scroll));
  EXPECT_EQ(pressedButtons(client, 10), (std::vector<unsigned>{2, 8, 9, 10, 4, 4, 4, 5, 4, 7}));
  XCloseDisplay(client);
}

}  // namespace
}  // namespace platform::coregraphics
