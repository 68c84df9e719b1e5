// A WindowState that records what it is asked, for tests of windows that run without an X
// server (and for the offscreen toolkit, whose windows have no native id), and answers what the X
// backend's window would then show (checked against it): whether the pointer passes through, and
// whether it is sticky and above.
#pragma once

#include <algorithm>
#include <vector>

#include "platform/windowing/window_state.h"

namespace platform::windowing {

class RecordingWindowState final : public WindowState {
 public:
  struct ClickThroughCall {
    NativeWindow window;
    bool clickThrough;
    friend bool operator==(const ClickThroughCall&, const ClickThroughCall&) = default;
  };

  void setClickThrough(NativeWindow window, bool clickThrough) override {
    clickThroughCalls.push_back({window, clickThrough});
  }
  void setStickyAbove(NativeWindow window) override { stickyAboveCalls.push_back(window); }

  // The last click-through asked for the window; false before any.
  bool passesPointer(NativeWindow window) const {
    for (auto call = clickThroughCalls.rbegin(); call != clickThroughCalls.rend(); ++call) {
      if (call->window == window) return call->clickThrough;
    }
    return false;
  }
  bool stickyAbove(NativeWindow window) const {
    return std::find(stickyAboveCalls.begin(), stickyAboveCalls.end(), window) != stickyAboveCalls.end();
  }

  std::vector<ClickThroughCall> clickThroughCalls;
  std::vector<NativeWindow> stickyAboveCalls;
};

}  // namespace platform::windowing
