// The recording window state against the X11 backend, on a private Xvfb without a window
// manager: the same calls, and what the window then shows, read from X (an empty input shape on
// the mapped window for a pointer that passes through; _NET_WM_STATE holding sticky and above on
// the window not yet mapped, which is where X keeps them without a manager) or from the recording.
// GoogleTest first: Xlib's `None` macro would rename its type of that name.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/coregraphics/tests/private_xvfb.h"
#include "platform/windowing/recording_window_state.h"
#include "platform/windowing/window_state.h"

namespace platform::windowing {
namespace {

// A window and how its state is read.
struct Shown {
  std::function<bool()> passesPointer;
  std::function<bool()> stickyAbove;
};

class WindowStateContract : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (xvfb_.name().empty()) GTEST_SKIP() << "Xvfb did not start";
    ::setenv("DISPLAY", xvfb_.name().c_str(), 1);
    display_.reset(XOpenDisplay(nullptr));
    ASSERT_TRUE(display_);
    window_ = XCreateSimpleWindow(display_.get(), DefaultRootWindow(display_.get()), 10, 10, 200, 100, 0, 0, 0);
    XSync(display_.get(), False);
    if (GetParam() == "X11") {
      state_ = x11_window_state();
      shown_ = {[this] { return inputRectangles() == 0; }, [this] { return netWmStateIsStickyAbove(); }};
    } else {
      auto recording = std::make_shared<RecordingWindowState>();
      state_ = recording;
      shown_ = {[this, recording] { return recording->passesPointer(window_); },
                [this, recording] { return recording->stickyAbove(window_); }};
    }
    ASSERT_TRUE(state_);
  }

  int inputRectangles() {
    int count = -1, ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(display_.get(), window_, ShapeInput, &count, &ordering);
    if (rectangles) XFree(rectangles);
    return count;
  }
  bool netWmStateIsStickyAbove() {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_.get(), window_, XInternAtom(display_.get(), "_NET_WM_STATE", False), 0, 64, False,
                       XA_ATOM, &type, &format, &count, &after, &data);
    std::vector<unsigned long> values;
    for (unsigned long i = 0; i < count; ++i) values.push_back(reinterpret_cast<const unsigned long*>(data)[i] & 0xFFFFFFFFul);
    if (data) XFree(data);
    const auto holds = [&](const char* name) {
      return std::find(values.begin(), values.end(), XInternAtom(display_.get(), name, False)) != values.end();
    };
    return holds("_NET_WM_STATE_STICKY") && holds("_NET_WM_STATE_ABOVE");
  }
  void map() {
    XMapWindow(display_.get(), window_);
    XSync(display_.get(), False);
  }

  coregraphics::PrivateXvfb xvfb_;
  std::unique_ptr<Display, int (*)(Display*)> display_{nullptr, &XCloseDisplay};
  Window window_ = 0;
  std::shared_ptr<WindowState> state_;
  Shown shown_;
};

TEST_P(WindowStateContract, ThePointerPassesFromClickThroughOnToItsClearing) {
  map();
  EXPECT_FALSE(shown_.passesPointer());
  state_->setClickThrough(window_, true);
  EXPECT_TRUE(shown_.passesPointer());
  state_->setClickThrough(window_, true);
  EXPECT_TRUE(shown_.passesPointer()) << "asked twice";
  state_->setClickThrough(window_, false);
  EXPECT_FALSE(shown_.passesPointer());
}

TEST_P(WindowStateContract, StickyAboveHoldsHoweverOftenAsked) {
  EXPECT_FALSE(shown_.stickyAbove());
  state_->setStickyAbove(window_);
  EXPECT_TRUE(shown_.stickyAbove());
  state_->setStickyAbove(window_);
  EXPECT_TRUE(shown_.stickyAbove()) << "asked twice";
  EXPECT_FALSE(shown_.passesPointer());
}

INSTANTIATE_TEST_SUITE_P(X11AndRecording, WindowStateContract, ::testing::Values("X11", "Recording"),
                         [](const ::testing::TestParamInfo<std::string>& param_info) { return param_info.param; });

}  // namespace
}  // namespace platform::windowing
