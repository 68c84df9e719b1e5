#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

#include <memory>

#include "platform/windowing/window_state.h"

namespace platform::windowing {
namespace {

constexpr long kNetWmStateAdd = 1;
constexpr unsigned long kAllDesktops = 0xFFFFFFFFul;

class X11WindowState final : public WindowState {
 public:
  explicit X11WindowState(Display* display) : display_(display, &XCloseDisplay) {}

  void setClickThrough(NativeWindow window, bool clickThrough) override {
    Display* display = display_.get();
    if (clickThrough) {
      // An empty input region: the server delivers pointer events to the window beneath.
      const XserverRegion empty = XFixesCreateRegion(display, nullptr, 0);
      XFixesSetWindowShapeRegion(display, window, ShapeInput, 0, 0, empty);
      XFixesDestroyRegion(display, empty);
    } else {
      XFixesSetWindowShapeRegion(display, window, ShapeInput, 0, 0, 0);
    }
    XSync(display, False);
  }

  void setStickyAbove(NativeWindow window) override {
    Display* display = display_.get();
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom sticky = XInternAtom(display, "_NET_WM_STATE_STICKY", False);
    const Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    const Atom desktop = XInternAtom(display, "_NET_WM_DESKTOP", False);
    XWindowAttributes attributes{};
    const bool unmapped = XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsUnmapped;
    if (unmapped) {
      // Read by the window manager when it takes the window on.
      const Atom atoms[] = {sticky, above};
      XChangeProperty(display, window, state, XA_ATOM, 32, PropModeAppend,
                      reinterpret_cast<const unsigned char*>(atoms), 2);
      const unsigned long all = kAllDesktops;
      XChangeProperty(display, window, desktop, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&all), 1);
    }
    // A window the manager has begun to take on (its map request may already be under way) gets
    // the state only by asking; the request does no harm to a window it has not seen yet.
    sendToRoot(window, state, {kNetWmStateAdd, long(sticky), long(above), 1, 0});
    sendToRoot(window, desktop, {long(kAllDesktops), 1, 0, 0, 0});
    XSync(display, False);
  }

 private:
  void sendToRoot(NativeWindow window, Atom type, const long (&data)[5]) {
    Display* display = display_.get();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    for (int i = 0; i < 5; ++i) event.xclient.data.l[i] = data[i];
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  }

  std::unique_ptr<Display, int (*)(Display*)> display_;
};

}  // namespace

std::shared_ptr<WindowState> x11_window_state() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  int event_base = 0;
  int error_base = 0;
  if (!XFixesQueryExtension(display, &event_base, &error_base)) {
    XCloseDisplay(display);
    return nullptr;
  }
  return std::make_shared<X11WindowState>(display);
}

}  // namespace platform::windowing
