// What the application needs of a live top-level window that the toolkit cannot do without
// unmapping it: letting the pointer pass through to whatever lies beneath (an empty input shape),
// and keeping it on every workspace above ordinary windows and panels. Windows are named by their
// native id (an X window); the caller keeps the window alive while it calls. A backend is used
// from the GUI thread only.
#pragma once

#include <cstdint>
#include <memory>

namespace platform::windowing {

using NativeWindow = std::uint64_t;

class WindowState {
 public:
  virtual ~WindowState() = default;

  // True: pointer events pass through the window; false: the window takes them again. The window
  // stays mapped either way.
  virtual void setClickThrough(NativeWindow window, bool clickThrough) = 0;
  // On every workspace (sticky) and above other windows, mapped or not yet.
  virtual void setStickyAbove(NativeWindow window) = 0;
};

// The X11 backend on its own connection to DISPLAY; null when no X server answers.
std::shared_ptr<WindowState> x11_window_state();

}  // namespace platform::windowing
