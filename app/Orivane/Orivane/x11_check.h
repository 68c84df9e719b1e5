// Whether the X display named by DISPLAY opens; the application runs on X11 only.
#pragma once

#include <memory>

namespace app::orivane {

// The check's own connection to the display, held open until the application has made its own:
// an X server whose last client leaves resets, and a connection made during that reset can wait for
// its greeting for ever.
class X11DisplayHold {
 public:
  virtual ~X11DisplayHold() = default;
};

// None when the display does not open.
std::unique_ptr<X11DisplayHold> open_x11_display();

}  // namespace app::orivane
