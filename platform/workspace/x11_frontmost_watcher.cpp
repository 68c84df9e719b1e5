// The watcher's thread: property changes of the root window on a connection of its own, waited
// for beside an eventfd that its stop writes. Errors on that connection (a window gone while it is read) are
// ignored; errors of other connections go to the handler that was there before.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/workspace/frontmost_application.h"
#include "sorvik_utils/thread.h"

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
    thread_ = std::thread([this] { run(); });
  }

  ~X11FrontmostWatcher() override {
    stop_ = true;
    const std::uint64_t one = 1;
    if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
    thread_.join();
    if (wake_ >= 0) close(wake_);
    {
      std::lock_guard held(g_handler_lock);
      XSetErrorHandler(g_previous);
      g_watched = nullptr;
    }
    XCloseDisplay(display_);
  }

 private:
  void run() {
    sorvik_utils::thread::set_current_name("Frontmost application");
    report();
    while (!stop_) {
      // Without its eventfd the thread looks for its stop every 50 ms.
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
      if (XPending(display_) == 0 && poll(fds, wake_ >= 0 ? 2 : 1, wake_ >= 0 ? -1 : 50) <= 0) continue;
      bool changed = false;
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == PropertyNotify && event.xproperty.atom == active_) changed = true;
      }
      if (changed) report();
    }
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
  std::atomic<bool> stop_{false};
  int wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::thread thread_;  // last: started once the rest is set
};

}  // namespace

std::expected<std::unique_ptr<FrontmostWatcher>, std::string> x11_frontmost_watcher(
    std::shared_ptr<dispatch::MainQueue> queue, FrontmostWatcher::Changed changed, std::unique_ptr<DesktopEntries> entries) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::unexpected(std::string("cannot open the X display"));
  return std::make_unique<X11FrontmostWatcher>(display, std::move(queue), std::move(changed), std::move(entries));
}

}  // namespace platform::workspace
