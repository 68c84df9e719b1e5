// A test X client that covers the whole screen and draws what it receives: black lines between
// the points of a drag with button 1, on white. It prints one line per event, flushed:
// "motion X,Y;", "press B X,Y;", "release B X,Y;", "key NAME press;" / "key NAME release;", and
// "ready" once mapped. A line "focus" on standard input raises it and takes the keyboard focus.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = WhitePixel(display, screen);
  attributes.event_mask = PointerMotionMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask |
                          ExposureMask;
  const Window window =
      XCreateWindow(display, root, 0, 0, static_cast<unsigned>(DisplayWidth(display, screen)),
                    static_cast<unsigned>(DisplayHeight(display, screen)), 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
  XStoreName(display, window, "pen canvas");
  XMapRaised(display, window);
  const GC gc = XCreateGC(display, window, 0, nullptr);
  XSetForeground(display, gc, BlackPixel(display, screen));
  XSetLineAttributes(display, gc, 3, LineSolid, CapRound, JoinRound);
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);

  bool drawing = false;
  int lastX = 0, lastY = 0;
  std::string input;
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    while (XPending(display) > 0) {
      XEvent e;
      XNextEvent(display, &e);
      switch (e.type) {
        case MotionNotify:
          std::printf("motion %d,%d;\n", e.xmotion.x, e.xmotion.y);
          if (drawing) XDrawLine(display, window, gc, lastX, lastY, e.xmotion.x, e.xmotion.y);
          lastX = e.xmotion.x;
          lastY = e.xmotion.y;
          break;
        case ButtonPress:
        case ButtonRelease: {
          const bool press = e.type == ButtonPress;
          std::printf("%s %u %d,%d;\n", press ? "press" : "release", e.xbutton.button, e.xbutton.x, e.xbutton.y);
          if (e.xbutton.button == 1) drawing = press;
          lastX = e.xbutton.x;
          lastY = e.xbutton.y;
          break;
        }
        case KeyPress:
        case KeyRelease: {
          const char* name = XKeysymToString(XLookupKeysym(&e.xkey, 0));
          std::printf("key %s %s;\n", name ? name : "?", e.type == KeyPress ? "press" : "release");
          break;
        }
        default:
          break;
      }
      std::fflush(stdout);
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
        std::printf("focused\n");
        std::fflush(stdout);
      }
    }
  }
  XCloseDisplay(display);
  return 0;
}
