#include "app/Orivane/Orivane/x11_check.h"

#include <X11/Xlib.h>

namespace app::orivane {

bool x11_display_opens() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XCloseDisplay(display);
  return true;
}

}  // namespace app::orivane
