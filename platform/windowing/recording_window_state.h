// A WindowState that only records what it is asked, for tests of windows that run without an X
// server (and for the offscreen toolkit, whose windows have no native id).
#pragma once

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

  std::vector<ClickThroughCall> clickThroughCalls;
  std::vector<NativeWindow> stickyAboveCalls;
};

}  // namespace platform::windowing
