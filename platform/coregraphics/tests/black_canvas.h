// Test helper: a black, override-redirect window over the whole of a private X screen, so a test
// draws into known pixels; the pointer is parked in the far corner, out of any captured region.
#pragma once

#include <X11/Xlib.h>  // last of all in a test: its macros (Status, None) clash with other headers

#include <string>

namespace platform::coregraphics {

struct BlackCanvas {
  ::Display* display = nullptr;  // null when the server could not be opened
  ::Window window = 0;

  BlackCanvas(const std::string& server, unsigned width, unsigned height) {
    display = XOpenDisplay(server.c_str());
    if (display == nullptr) return;
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display, screen);
    window = XCreateWindow(display, RootWindow(display, screen), 0, 0, width, height, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, window);
    XWarpPointer(display, 0, window, 0, 0, 0, 0, static_cast<int>(width) - 10, static_cast<int>(height) - 10);
    XSync(display, False);
  }
  ~BlackCanvas() {
    if (display != nullptr) XCloseDisplay(display);
  }
  BlackCanvas(const BlackCanvas&) = delete;
  BlackCanvas& operator=(const BlackCanvas&) = delete;
};

}  // namespace platform::coregraphics
