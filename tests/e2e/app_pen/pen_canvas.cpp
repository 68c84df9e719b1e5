// A test X client that covers the whole screen and draws what it receives: black lines between
// the points of a drag with button 1, on white. It prints one line per event, flushed:
// "motion X,Y;", "press B X,Y;", "release B X,Y;", "key NAME press;" / "key NAME release;", and
// "ready" once mapped, also appended to the file named by its one argument, if any. A line
// "focus" on standard input raises it and takes the keyboard focus, and takes it back whenever
// the window manager moves it elsewhere.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

std::FILE* gCopy = nullptr;

void emit(const char* format, ...) __attribute__((format(printf, 1, 2)));
void emit(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char line[256];
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fputs(line, stdout);
  std::fflush(stdout);
  if (gCopy) {
    std::fputs(line, gCopy);
    std::fflush(gCopy);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) gCopy = std::fopen(argv[1], "a");
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = WhitePixel(display, screen);
  attributes.event_mask = PointerMotionMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask |
                          ExposureMask | FocusChangeMask;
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
  emit("ready\n");

  bool keepFocus = false;
  const auto takeFocus = [&] {
    XRaiseWindow(display, window);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
  };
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
          emit("motion %d,%d;\n", e.xmotion.x, e.xmotion.y);
          if (drawing) XDrawLine(display, window, gc, lastX, lastY, e.xmotion.x, e.xmotion.y);
          lastX = e.xmotion.x;
          lastY = e.xmotion.y;
          break;
        case ButtonPress:
        case ButtonRelease: {
          const bool press = e.type == ButtonPress;
          emit("%s %u %d,%d;\n", press ? "press" : "release", e.xbutton.button, e.xbutton.x, e.xbutton.y);
          if (e.xbutton.button == 1) drawing = press;
          lastX = e.xbutton.x;
          lastY = e.xbutton.y;
          break;
        }
        case KeyPress:
        case KeyRelease: {
          const char* name = XKeysymToString(XLookupKeysym(&e.xkey, 0));
          emit("key %s %s;\n", name ? name : "?", e.type == KeyPress ? "press" : "release");
          break;
        }
        case FocusOut:
          if (keepFocus) takeFocus();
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
        keepFocus = true;
        takeFocus();
        emit("focused\n");
      }
    }
  }
  XCloseDisplay(display);
  return 0;
}
