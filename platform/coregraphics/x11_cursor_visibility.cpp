#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include "platform/coregraphics/cursor_visibility.h"

namespace platform::coregraphics {
namespace {

struct CursorConnection {
  CursorConnection() : display(XOpenDisplay(nullptr)) {}
  ~CursorConnection() {
    if (display) XCloseDisplay(display);
  }
  Display* display;
  bool hidden = false;
};

}  // namespace

bool set_main_display_cursor_visible(bool visible) {
  static CursorConnection connection;
  if (!connection.display) return false;
  if (connection.hidden == !visible) return true;
  const Window root = DefaultRootWindow(connection.display);
  if (visible) {
    XFixesShowCursor(connection.display, root);
  } else {
    XFixesHideCursor(connection.display, root);
  }
  XFlush(connection.display);
  connection.hidden = !visible;
  return true;
}

}  // namespace platform::coregraphics
