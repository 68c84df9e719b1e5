// Keeps X protocol errors of the requests made while it lives from ending the process (Xlib's
// default handler exits) and tells the last error code. The handler is process-wide: hold a trap
// only around short request batches.
#pragma once

#include <X11/Xlib.h>

namespace platform::coregraphics::x11 {

class ErrorTrap {
 public:
  explicit ErrorTrap(::Display* dpy) : dpy_(dpy) {
    XSync(dpy_, False);
    error_ = 0;
    previous_ = XSetErrorHandler(&ErrorTrap::handle);
  }
  ~ErrorTrap() { XSetErrorHandler(previous_); }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // The last error code of the requests so far, 0 for none.
  int sync() {
    XSync(dpy_, False);
    return error_;
  }

 private:
  static int handle(::Display*, XErrorEvent* e) {
    error_ = e->error_code;
    return 0;
  }
  static inline int error_ = 0;
  ::Display* dpy_;
  XErrorHandler previous_;
};

}  // namespace platform::coregraphics::x11
