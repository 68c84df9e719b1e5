// A test X client that covers the whole screen with numbered coloured tiles (8 × 6, each a colour
// of its own with its number in the corner), a window the window manager manages. It prints one line per press, flushed: "press B X,Y;", "ready" once
// mapped, and "focus in" / "focus out" as it gains and loses the keyboard. A line "focus" on
// standard input raises it and takes the keyboard focus.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kColumns = 8;
constexpr int kRows = 6;

void emit(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

unsigned long tileColour(int index) {
  // Far apart in every channel, so a picture of the wrong tiles differs everywhere.
  const unsigned r = static_cast<unsigned>((index * 97) % 256);
  const unsigned g = static_cast<unsigned>((index * 53 + 80) % 256);
  const unsigned b = static_cast<unsigned>((index * 151 + 160) % 256);
  return (r << 16) | (g << 8) | b;
}

void draw(Display* display, Window window, GC gc, int width, int height) {
  const int w = width / kColumns, h = height / kRows;
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      const int index = row * kColumns + column;
      XSetForeground(display, gc, tileColour(index));
      XFillRectangle(display, window, gc, column * w, row * h, static_cast<unsigned>(w), static_cast<unsigned>(h));
      XSetForeground(display, gc, 0x000000);
      const std::string number = std::to_string(index + 1);
      XDrawString(display, window, gc, column * w + 12, row * h + 24, number.c_str(), static_cast<int>(number.size()));
      XFillRectangle(display, window, gc, column * w + 12, row * h + 40, static_cast<unsigned>(8 * (index % 10 + 1)), 16);
    }
  }
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  const int screen = DefaultScreen(display);
  const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = BlackPixel(display, screen);
  attributes.event_mask = ButtonPressMask | ExposureMask | FocusChangeMask | StructureNotifyMask;
  const Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                      CWBackPixel | CWEventMask, &attributes);
  XStoreName(display, window, "tile client");
  XSizeHints* hints = XAllocSizeHints();
  hints->flags = USPosition | USSize;
  hints->x = hints->y = 0;
  hints->width = width;
  hints->height = height;
  XSetWMNormalHints(display, window, hints);
  XFree(hints);
  const GC gc = XCreateGC(display, window, 0, nullptr);
  XMapRaised(display, window);
  XSync(display, False);
  bool ready = false;

  std::string input;
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    while (XPending(display) > 0) {
      XEvent e;
      XNextEvent(display, &e);
      switch (e.type) {
        case MapNotify:
        case Expose:
          if (e.type == MapNotify || e.xexpose.count == 0) draw(display, window, gc, width, height);
          XSync(display, False);
          if (!ready) {
            ready = true;
            emit("ready\n");
          }
          break;
        case ButtonPress:
          emit("press " + std::to_string(e.xbutton.button) + " " + std::to_string(e.xbutton.x_root) + "," +
               std::to_string(e.xbutton.y_root) + ";\n");
          break;
        case FocusIn:
          emit("focus in\n");
          break;
        case FocusOut:
          emit("focus out\n");
          break;
        default:
          break;
      }
    }
    XFlush(display);
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buffer[256];
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) break;
      input.append(buffer, static_cast<std::size_t>(n));
      if (input.find("focus\n") != std::string::npos) {
        input.clear();
        XRaiseWindow(display, window);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
      }
    }
  }
  XCloseDisplay(display);
  return 0;
}
