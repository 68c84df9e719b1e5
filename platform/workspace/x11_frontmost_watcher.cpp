// The watcher's thread: property changes of the root window on a connection of its own, read
// whenever the connection becomes readable (a descriptor watch, which its stop wakes). Errors on that connection (a window gone while it is read) are
// ignored; errors of other connections go to the handler that was there before.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <mutex>

#include "platform/dispatch/fd_watch.h"
#include "platform/workspace/frontmost_application.h"

namespace platform::workspace {
namespace {

std::mutex g_handler_lock;
std::atomic<Display*> g_watched{nullptr};
XErrorHandler g_previous = nullptr;

int ignore_watched_errors(Display* display, XErrorEvent* error) {
  if (display == g_watched.load()) return 0;
  return g_previous ? g_previous(display, error) : 0;
}

class X11FrontmostWatcher final : public FrontmostWatcher {
 public:
  X11FrontmostWatcher(Display* display, std::shared_ptr<dispatch::MainQueue> queue, Changed changed,
                      std::unique_ptr<DesktopEntries> entries)
      : display_(display), queue_(std::move(queue)), changed_(std::move(changed)), entries_(std::move(entries)) {
    {
      std::lock_guard held(g_handler_lock);
      g_watched = display_;
      g_previous = XSetErrorHandler(ignore_watched_errors);
    }
    root_ = DefaultRootWindow(display_);
    active_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    pid_ = XInternAtom(display_, "_NET_WM_PID", False);
    XSelectInput(display_, root_, PropertyChangeMask);
    XFlush(display_);
    report();
    auto watch = dispatch::FdWatch::start(ConnectionNumber(display_), "Frontmost application", [this] { drain(); });
    if (watch) watch_ = std::move(*watch);
  }

  ~X11FrontmostWatcher() override {
    watch_.reset();
    {
      std::lock_guard held(g_handler_lock);
      XSetErrorHandler(g_previous);
      g_watched = nullptr;
    }
    XCloseDisplay(display_);
  }

 private:
  void drain() {
    // Until Xlib holds nothing more: the reads of a report may queue events without the
    // connection becoming readable again.
    do {
      bool changed = false;
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == PropertyNotify && event.xproperty.atom == active_) changed = true;
      }
      if (changed) report();
    } while (XQLength(display_) > 0);
  }

  void report() {
    const Window window = activeWindow();
    if (window == None) return;
    XClassHint hint{};
    std::string instance, klass;
    if (XGetClassHint(display_, window, &hint)) {
      if (hint.res_name) instance = hint.res_name;
      if (hint.res_class) klass = hint.res_class;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    const auto app = resolve_application(cardinal(window, pid_), instance, klass, *entries_);
    if (reported_ && app == last_) return;
    reported_ = true;
    last_ = app;
    queue_->post([changed = changed_, app] { changed(app); });
  }

  Window activeWindow() {
    const auto value = cardinalProperty(root_, active_, XA_WINDOW);
    return value ? static_cast<Window>(*value) : None;
  }

  std::uint32_t cardinal(Window window, Atom atom) {
    return static_cast<std::uint32_t>(cardinalProperty(window, atom, XA_CARDINAL).value_or(0));
  }

  // The first 32-bit item of a property (Xlib hands it back as a long).
  std::optional<unsigned long> cardinalProperty(Window window, Atom atom, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, atom, 0, 1, False, type, &actual, &format, &count, &after, &data) != Success)
      return std::nullopt;
    std::optional<unsigned long> out;
    if (data && actual == type && format == 32 && count == 1) out = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return out;
  }

  Display* display_;
  std::shared_ptr<dispatch::MainQueue> queue_;
  Changed changed_;
  std::unique_ptr<DesktopEntries> entries_;
  Window root_ = None;
  Atom active_ = None;
  Atom pid_ = None;
  bool reported_ = false;
  FrontmostApplication last_;
  std::unique_ptr<dispatch::FdWatch> watch_;  // last: started once the rest is set
};

}  // namespace

std::expected<std::unique_ptr<FrontmostWatcher>, std::string> x11_frontmost_watcher(
    std::shared_ptr<dispatch::MainQueue> queue, FrontmostWatcher::Changed changed, std::unique_ptr<DesktopEntries> entries) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::unexpected(std::string("cannot open the X display"));
  return std::make_unique<X11FrontmostWatcher>(display, std::move(queue), std::move(changed), std::move(entries));
}

}  // namespace platform::workspace
