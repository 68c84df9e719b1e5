/*
 * Opens the default X display and wraps the connection in an object that closes it when destroyed,
 * so the caller decides how long it lives.
 */
#include "app/Orivane/Orivane/x11_check.h"

#include <X11/Xlib.h>

namespace app::orivane {
namespace {

class OpenDisplay final : public X11DisplayHold {
 public:
  // Takes over an open connection; open_x11_display returns before this for a null one.
  explicit OpenDisplay(Display* display) : display_(display) {}
  ~OpenDisplay() override { XCloseDisplay(display_); }
  OpenDisplay(const OpenDisplay&) = delete;
  OpenDisplay& operator=(const OpenDisplay&) = delete;

 private:
  Display* display_;
};

}  // namespace

std::unique_ptr<X11DisplayHold> open_x11_display() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  return std::make_unique<OpenDisplay>(display);
}

}  // namespace app::orivane
