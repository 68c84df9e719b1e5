// XFixes and XQueryPointer backends of cursor_visibility.h; each keeps its own connection.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include "platform/coregraphics/cursor_visibility.h"

#include <optional>

namespace platform::coregraphics {
namespace {

// Holds one Xlib connection for the life of the object built on it. Copying is deleted because two
// owners would close the same Display twice.
class X11Connection {
 public:
  explicit X11Connection(Display* display) : display_(display) {}
  ~X11Connection() { XCloseDisplay(display_); }
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

 protected:
  Display* display_;
};

// The server counts a client's hides; a show beyond them is a BadMatch error, which Xlib's default
// handler answers by ending the program. A gesture's end can come without its begin, so the
// count is kept here too and such a show is never sent.
class XFixesCursorVisibility final : public CursorVisibility, X11Connection {
 public:
  using X11Connection::X11Connection;
  void hide() override {
    ++hides_;
    XFixesHideCursor(display_, DefaultRootWindow(display_));
    // Xlib only buffers the request, and nothing else on this connection would push it out soon,
    // so without the flush the cursor could stay on screen.
    XFlush(display_);
  }
  void show() override {
    // Traced for hide, show, show: the count goes 1, 0, and the last call returns here without a
    // request.
    if (hides_ == 0) return;
    --hides_;
    XFixesShowCursor(display_, DefaultRootWindow(display_));
    XFlush(display_);
  }

 private:
  unsigned hides_ = 0;
};

struct PointerState {
  int x = 0, y = 0;
  unsigned int mask = 0;
};

std::optional<PointerState> query_pointer(Display* display) {
  Window root = 0, child = 0;
  int wx = 0, wy = 0;
  PointerState state;
  // False means the pointer is on another screen than this root, so the coordinates do not apply
  // and no state is returned. Xlib fills every output, hence the window-relative pair that is then
  // dropped.
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &state.x, &state.y, &wx, &wy, &state.mask))
    return std::nullopt;
  return state;
}

class XQueryPointerButtonState final : public MouseButtonState, X11Connection {
 public:
  using X11Connection::X11Connection;
  bool left_button_down() override {
    const auto state = query_pointer(display_);
    return state && (state->mask & Button1Mask) != 0;
  }
};

}  // namespace

std::expected<std::unique_ptr<CursorVisibility>, PostError> x11_cursor_visibility() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::unexpected(PostError{"cannot open the X display"});
  int event_base = 0, error_base = 0;
  // Asked before the object exists, as its hide and show rely on the extension. Nothing owns the
  // connection yet, so this failure path closes it by hand.
  if (!XFixesQueryExtension(display, &event_base, &error_base)) {
    XCloseDisplay(display);
    return std::unexpected(PostError{"the X display has no XFixes extension"});
  }
  return std::make_unique<XFixesCursorVisibility>(display);
}

std::expected<std::unique_ptr<MouseButtonState>, PostError> x11_mouse_button_state() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::unexpected(PostError{"cannot open the X display"});
  return std::make_unique<XQueryPointerButtonState>(display);
}

bool set_main_display_cursor_visible(bool visible) {
  struct Hider {
    std::unique_ptr<CursorVisibility> cursor;
    bool hidden = false;
  };
  // Built on the first call and kept until exit: the hide must come from a connection that stays
  // open, since the server drops a client's hides when it disconnects. A failed opening is kept
  // too, as a null cursor, and is not retried.
  static Hider hider{x11_cursor_visibility().value_or(nullptr)};
  if (!hider.cursor) return false;
  // Makes the call a switch instead of a counter. Two calls with false send one hide, so a single
  // call with true brings the cursor back; a first call with true sends nothing.
  if (hider.hidden == !visible) return true;
  visible ? hider.cursor->show() : hider.cursor->hide();
  hider.hidden = !visible;
  return true;
}

std::pair<double, double> main_display_pointer_location() {
  static const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
  if (!display) return {0, 0};
  const auto state = query_pointer(display.get());
  // Root coordinates, with y growing downwards; without a display or a pointer on this screen the
  // result is 0, 0.
  return state ? std::pair<double, double>{state->x, state->y} : std::pair<double, double>{0, 0};
}

}  // namespace platform::coregraphics
