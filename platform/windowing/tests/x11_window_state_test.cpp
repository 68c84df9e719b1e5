// Against a private Xvfb: the input shape set and cleared on a mapped window, and the sticky and
// above state written on a window not yet mapped.
// GoogleTest first: Xlib's `None` macro would rename its type of that name.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/coregraphics/tests/private_xvfb.h"
#include "platform/windowing/window_state.h"

namespace platform::windowing {
namespace {

class X11WindowStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (xvfb_.name().empty()) GTEST_SKIP() << "Xvfb did not start";
    // Set before x11_window_state(), which finds its server through DISPLAY on a connection of its
    // own.
    setenv("DISPLAY", xvfb_.name().c_str(), 1);
    display_.reset(XOpenDisplay(nullptr));
    ASSERT_TRUE(display_);
    state_ = x11_window_state();
    ASSERT_TRUE(state_);
    window_ = XCreateSimpleWindow(display_.get(), DefaultRootWindow(display_.get()), 10, 10, 200, 100, 0, 0, 0);
    // The backend speaks over another connection, so the window must exist on the server before
    // its id is used there.
    XSync(display_.get(), False);
  }

  int inputRectangles() {
    // Starts at -1 so that a query which sets no count is not taken for an empty shape.
    int count = -1;
    int ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(display_.get(), window_, ShapeInput, &count, &ordering);
    if (rectangles) XFree(rectangles);
    return count;
  }

  // Reads up to 64 items of a 32-bit property from window_; a property that is not set gives an
  // empty vector.
  std::vector<unsigned long> property(const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_.get(), window_, XInternAtom(display_.get(), name, False), 0, 64, False, AnyPropertyType,
                       &type, &format, &count, &after, &data);
    std::vector<unsigned long> values;
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    // Xlib hands 32-bit items back in longs, sign-extended.
    for (unsigned long i = 0; i < count; ++i) values.push_back(longs[i] & 0xFFFFFFFFul);
    if (data) XFree(data);
    return values;
  }

  coregraphics::PrivateXvfb xvfb_;
  // Members are destroyed in reverse order, so the display is closed while xvfb_ still exists.
  std::unique_ptr<Display, int (*)(Display*)> display_{nullptr, &XCloseDisplay};
  std::shared_ptr<WindowState> state_;
  Window window_ = 0;
};

TEST_F(X11WindowStateTest, ClickThroughEmptiesTheInputShapeAndClearingRestoresItWhileMapped) {
  XMapWindow(display_.get(), window_);
  XSync(display_.get(), False);
  // An unshaped window reports its whole area as one rectangle, the baseline for the counts below.
  ASSERT_EQ(inputRectangles(), 1);

  state_->setClickThrough(window_, true);
  EXPECT_EQ(inputRectangles(), 0);
  state_->setClickThrough(window_, false);
  EXPECT_EQ(inputRectangles(), 1);

  // The window must still be viewable: changing the shape must not unmap it.
  XWindowAttributes attributes{};
  XGetWindowAttributes(display_.get(), window_, &attributes);
  EXPECT_EQ(attributes.map_state, IsViewable);
}

TEST_F(X11WindowStateTest, AnUnmappedWindowCarriesStickyAboveAndEveryDesktop) {
  state_->setStickyAbove(window_);
  const auto states = property("_NET_WM_STATE");
  const unsigned long sticky = XInternAtom(display_.get(), "_NET_WM_STATE_STICKY", False);
  const unsigned long above = XInternAtom(display_.get(), "_NET_WM_STATE_ABOVE", False);
  // Compared as a whole, so an additional state or the other order fails too.
  EXPECT_EQ(states, (std::vector<unsigned long>{sticky, above}));
  // 0xFFFFFFFF is the value EWMH gives a window meant for all desktops; the masking in property()
  // makes it compare equal where longs have 64 bits.
  EXPECT_EQ(property("_NET_WM_DESKTOP"), (std::vector<unsigned long>{0xFFFFFFFFul}));
}

}  // namespace
}  // namespace platform::windowing
