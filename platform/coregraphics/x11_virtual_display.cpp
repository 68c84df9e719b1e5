/*
 * Creates RandR monitors that have no output behind them and removes them when their owner lets
 * go. The factory opens a connection per display, widens the root window, defines the monitor,
 * lists its identity in a root property, then hands the connection and the screen's former size to
 * the display object. That object's destructor deletes the monitor, drops its record, shifts the
 * desktop back and shrinks the screen. Both sequences run under a server grab, so other clients
 * see them as one change. A watcher thread with its own connection reports when the monitor
 * disappears from outside.
 */
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <fmt/format.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/coregraphics/virtual_display.h"
#include "platform/coregraphics/x11_error_trap.h"
#include "platform/coregraphics/x11_virtual_monitors.h"

namespace platform::coregraphics {
namespace {

using x11::ErrorTrap;

// Pixels and physical size travel together because XRRSetScreenSize takes both. A default value,
// all zeros, serves as "no lower limit" in fitting_monitors.
struct ScreenSize {
  int width = 0;
  int height = 0;
  int widthMillimetres = 0;
  int heightMillimetres = 0;
};

// The root window's size now (the connection's screen record keeps the size it opened with).
ScreenSize current_size(::Display* dpy, ::Window root) {
  ::Window ignored_root = 0;
  int x = 0, y = 0;
  unsigned int width = 0, height = 0, border = 0, depth = 0;
  XGetGeometry(dpy, root, &ignored_root, &x, &y, &width, &height, &border, &depth);
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(dpy, root);
  if (resources != nullptr) XRRFreeScreenResources(resources);
  // DisplayWidth and DisplayWidthMM come from the same cached record, so their ratio still holds
  // after the root was resized. One density serves both axes: 508 mm over 1920 px is about 0.2646,
  // so a root now 3840 wide counts as 1016 mm. The constant branch avoids dividing by a zero
  // width.
  const int screen = DefaultScreen(dpy);
  // Millimetres at the density the screen opened with.
  const double mm_per_px = DisplayWidth(dpy, screen) > 0 ? static_cast<double>(DisplayWidthMM(dpy, screen)) /
                                                              DisplayWidth(dpy, screen)
                                                        : 25.4 / 96;
  return {static_cast<int>(width), static_cast<int>(height), static_cast<int>(std::lround(width * mm_per_px)),
          static_cast<int>(std::lround(height * mm_per_px))};
}

// The smallest screen that holds every active monitor and at least `floor`.
ScreenSize fitting_monitors(::Display* dpy, ::Window root, ScreenSize floor) {
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(dpy, root, True, &count);
  for (int i = 0; i < count; ++i) {
    // Right and bottom edges count, not widths alone: 1920 x 1080 at 0, 0 and 1280 x 1024 at 1920,
    // 0 raise a zero floor to 3200 x 1080.
    floor.width = std::max(floor.width, monitors[i].x + monitors[i].width);
    floor.height = std::max(floor.height, monitors[i].y + monitors[i].height);
  }
  if (monitors != nullptr) XRRFreeMonitors(monitors);
  return floor;
}

// Whether monitor `name` is among the screen's monitors.
bool has_monitor(::Display* dpy, ::Window root, ::Atom name) {
  int count = 0;
  // False includes inactive monitors, so a name counts as taken even while its monitor is
  // inactive.
  XRRMonitorInfo* monitors = XRRGetMonitors(dpy, root, False, &count);
  bool found = false;
  for (int i = 0; i < count; ++i) found = found || monitors[i].name == name;
  if (monitors != nullptr) XRRFreeMonitors(monitors);
  return found;
}

// Moves every output and listed virtual monitor by the least x and y among the active monitors,
// so the desktop starts at 0, 0 again once a monitor left of or above the outputs is gone (the
// move that put it there shifted them right or down). The caller holds the server grab.
void shift_to_origin(::Display* dpy, ::Window root) {
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(dpy, root, True, &count);
  int dx = 0, dy = 0;
  for (int i = 0; i < count; ++i) {
    // The first monitor seeds both minimums, since starting from 0 would hide a positive offset.
    // If the outputs begin at x = 1280 after a 1280-wide monitor left of them went away, dx is
    // 1280 and they move to 0.
    dx = i == 0 ? monitors[i].x : std::min(dx, monitors[i].x);
    dy = i == 0 ? monitors[i].y : std::min(dy, monitors[i].y);
  }
  if (monitors != nullptr) XRRFreeMonitors(monitors);
  dx = std::max(dx, 0);
  dy = std::max(dy, 0);
  if (dx == 0 && dy == 0) return;
  if (XRRScreenResources* resources = XRRGetScreenResourcesCurrent(dpy, root)) {
    for (int i = 0; i < resources->ncrtc; ++i) {
      XRRCrtcInfo* crtc = XRRGetCrtcInfo(dpy, resources, resources->crtcs[i]);
      if (crtc == nullptr) continue;
      // A CRTC without a mode or outputs is switched off and has no position to shift.
      if (crtc->mode != 0 && crtc->noutput > 0) {
        XRRSetCrtcConfig(dpy, resources, resources->crtcs[i], CurrentTime, crtc->x - dx, crtc->y - dy, crtc->mode,
                         crtc->rotation, crtc->outputs, crtc->noutput);
      }
      XRRFreeCrtcInfo(crtc);
    }
    XRRFreeScreenResources(resources);
  }
  const auto records = x11::read_virtual_records(dpy, root);
  monitors = XRRGetMonitors(dpy, root, False, &count);
  for (int i = 0; i < count; ++i) {
    // Only monitors listed in the property are redefined; the ones the server derives from outputs
    // have already followed their CRTCs.
    const bool listed = std::any_of(records.begin(), records.end(),
                                    [&](const x11::VirtualRecord& r) { return r.name == monitors[i].name; });
    if (!listed) continue;
    XRRMonitorInfo moved = monitors[i];
    moved.x -= dx;
    moved.y -= dy;
    // The copied struct still points at the output array inside `monitors`; clearing it keeps the
    // monitor free of outputs, as create made it.
    moved.noutput = 0;
    moved.outputs = nullptr;
    // The server refuses to redefine a monitor in place; under the grab nobody sees it missing.
    XRRDeleteMonitor(dpy, root, moved.name);
    XRRSetMonitor(dpy, root, &moved);
  }
  if (monitors != nullptr) XRRFreeMonitors(monitors);
}

// Holds the server grab for one scope. The flush matters: XUngrabServer only queues its request in
// Xlib's buffer, and other clients stay blocked until it is sent.
class Grab {
 public:
  explicit Grab(::Display* dpy) : dpy_(dpy) { XGrabServer(dpy_); }
  ~Grab() {
    XUngrabServer(dpy_);
    XFlush(dpy_);
  }
  Grab(const Grab&) = delete;
  Grab& operator=(const Grab&) = delete;

 private:
  ::Display* dpy_;
};

// Watches the screen's changes on a connection of its own; when the monitor is gone, or the
// server, it posts the termination once.
class TerminationWatch {
 public:
  TerminationWatch(std::string display_name, ::Atom name, VirtualDisplayFactory::Termination terminated,
                   std::shared_ptr<dispatch::MainQueue> queue)
      : thread_([this, display_name = std::move(display_name), name, terminated = std::move(terminated),
                 queue = std::move(queue)](std::stop_token stop) mutable {
          run(stop, display_name, name, std::move(terminated), queue);
        }) {}

 private:
  // Runs on the watcher's thread. A round waits up to 100 ms, then looks for the monitor if
  // something arrived or if 500 ms have passed since the last look. The stop flag is tested
  // between waits, so a join is not held up for long.
  void run(std::stop_token stop, const std::string& display_name, ::Atom name,
           VirtualDisplayFactory::Termination terminated, const std::shared_ptr<dispatch::MainQueue>& queue) {
    ::Display* dpy = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    if (dpy == nullptr) return;
    const ::Window root = DefaultRootWindow(dpy);
    XRRSelectInput(dpy, root, RRScreenChangeNotifyMask);
    XSync(dpy, False);
    std::string reason;
    // Deleting a monitor sends no event of its own: the monitors are also looked at twice a second.
    auto next_look = std::chrono::steady_clock::now();
    while (!stop.stop_requested() && reason.empty()) {
      // revents starts at 0 because poll is skipped when XPending already finds events, and the
      // test below reads it either way.
      pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
      const bool pending = XPending(dpy) > 0 || ::poll(&fd, 1, 100) > 0;
      if (fd.revents & (POLLHUP | POLLERR)) {
        reason = "the window system's connection ended";
        break;
      }
      // What the events say does not matter; they are only a cue to look again. Left in the queue,
      // they would make XPending positive on the next round and turn the wait into a busy loop.
      while (XPending(dpy) > 0) {
        XEvent event;
        XNextEvent(dpy, &event);
      }
      if (!pending && std::chrono::steady_clock::now() < next_look) continue;
      next_look = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
      if (!stop.stop_requested() && !has_monitor(dpy, root, name)) reason = "the monitor was removed";
    }
    XCloseDisplay(dpy);
    // A requested stop suppresses the callback, because then the owner is releasing the display
    // itself. Otherwise the callback goes to the queue instead of being called on this thread.
    if (!reason.empty() && !stop.stop_requested() && terminated) {
      queue->post([terminated = std::move(terminated), reason] { terminated(reason); });
    }
  }

  std::jthread thread_;
};

// Owns the connection and the monitor made over it. `before_` is the screen's size ahead of the
// creation and the lower limit when the screen shrinks again.
class X11VirtualDisplay final : public VirtualDisplay {
 public:
  X11VirtualDisplay(::Display* dpy, ::Atom name, ScreenSize before) : dpy_(dpy), name_(name), before_(before) {}
  ~X11VirtualDisplay() override {
    // The watcher goes first: destroying its jthread requests a stop and joins, so the deletion
    // below is not taken for a removal from outside.
    watch_.reset();
    const ::Window root = DefaultRootWindow(dpy_);
    {
      // The trap and the grab live in a block of their own because ungrabbing still needs the
      // connection, which is closed after it.
      ErrorTrap trap(dpy_);
      Grab grab(dpy_);
      XRRDeleteMonitor(dpy_, root, name_);
      // Reading, erasing and writing back happen under one grab, so another process editing the
      // same property cannot slip in between and have its record overwritten.
      auto records = x11::read_virtual_records(dpy_, root);
      std::erase_if(records, [this](const x11::VirtualRecord& r) { return r.name == name_; });
      x11::write_virtual_records(dpy_, root, records);
      shift_to_origin(dpy_, root);
      XSync(dpy_, False);
      // Measured after the shift, when the monitors have their final places. A screen that grew
      // from 1920 x 1080 to 4480 x 1440 returns to 1920 x 1080 unless a remaining monitor reaches
      // further.
      const ScreenSize size = fitting_monitors(dpy_, root, before_);
      XRRSetScreenSize(dpy_, root, size.width, size.height, std::max(1, size.widthMillimetres),
                       std::max(1, size.heightMillimetres));
      trap.sync();
    }
    XCloseDisplay(dpy_);
  }
  DisplayId displayID() const override { return x11::virtual_display_id(name_); }
  void watch(std::unique_ptr<TerminationWatch> watch) { watch_ = std::move(watch); }

 private:
  ::Display* dpy_;
  ::Atom name_;
  ScreenSize before_;
  std::unique_ptr<TerminationWatch> watch_;
};

class X11VirtualDisplayFactory final : public VirtualDisplayFactory {
 public:
  // A null queue selects the main queue; the watchers post their terminations there.
  X11VirtualDisplayFactory(std::string display_name, std::shared_ptr<dispatch::MainQueue> queue)
      : display_name_(std::move(display_name)), queue_(queue ? std::move(queue) : dispatch::main_queue()) {}

  std::expected<std::unique_ptr<VirtualDisplay>, VirtualDisplayFailure> create(
      const VirtualDisplayDescriptor& descriptor, const VirtualDisplaySettings& settings,
      Termination terminated) override {
    // Serialises creations through this factory; the server grab below does the same towards other
    // clients.
    std::lock_guard held(lock_);
    if (auto refused = unusable_settings(settings)) return std::unexpected(std::move(*refused));
    ::Display* dpy = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
    if (dpy == nullptr) return std::unexpected(VirtualDisplayFailure{"the X display cannot be opened"});
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // Monitor requests need RandR 1.5. Without the extension the version query is skipped, both
    // numbers stay 0 and the message says 0.0.
    if (!XRRQueryExtension(dpy, &event_base, &error_base) || !XRRQueryVersion(dpy, &major, &minor) ||
        (major == 1 && minor < 5)) {
      XCloseDisplay(dpy);
      return std::unexpected(VirtualDisplayFailure{fmt::format("RandR {}.{} has no monitors", major, minor)});
    }
    // Only the first mode is used, and front() requires the list not to be empty.
    const VirtualDisplayMode mode = settings.modes.front();
    const ::Window root = DefaultRootWindow(dpy);
    const ::Atom name = XInternAtom(dpy, descriptor.name.c_str(), False);
    std::string failure;
    bool made = false;
    ScreenSize before;
    {
      ErrorTrap trap(dpy);
      Grab grab(dpy);
      before = current_size(dpy, root);
      // Right of every present monitor, top-aligned.
      const ScreenSize used = fitting_monitors(dpy, root, {});
      // The new monitor starts at the rightmost edge in use: 2560 x 1440 beside a 1920 x 1080
      // screen gets x = 1920 and needs 4480 x 1440. The sums are 64-bit, so an oversized width
      // meets the limit check instead of wrapping.
      const int x = used.width;
      const long long need_w = static_cast<long long>(x) + mode.width;
      const long long need_h = std::max<long long>(before.height, mode.height);
      int min_w = 0, min_h = 0, max_w = 0, max_h = 0;
      XRRGetScreenSizeRange(dpy, root, &min_w, &min_h, &max_w, &max_h);
      // The display's id, its record and its removal all go by the name atom, so two monitors of
      // one name could not be told apart.
      if (has_monitor(dpy, root, name)) {
        failure = fmt::format("a monitor named {} exists already", descriptor.name);
      } else if (need_w > max_w || need_h > max_h) {
        failure = fmt::format("the screen would be {} x {}, beyond the server's maximum of {} x {}", need_w, need_h,
                              max_w, max_h);
      } else {
        const double mm_w = before.width > 0 ? static_cast<double>(before.widthMillimetres) / before.width : 0.2646;
        const double mm_h = before.height > 0 ? static_cast<double>(before.heightMillimetres) / before.height : 0.2646;
        // Set ahead of the first request that changes the screen: from here on a failure has to be
        // undone, not merely reported.
        made = true;
        // The millimetres grow with the pixels to keep the density: at 508 mm for 1920 px, 4480 px
        // become 1185 mm.
        XRRSetScreenSize(dpy, root, static_cast<int>(need_w), static_cast<int>(need_h),
                         std::max(1, static_cast<int>(std::lround(need_w * mm_w))),
                         std::max(1, static_cast<int>(std::lround(need_h * mm_h))));
        XRRMonitorInfo* monitor = XRRAllocateMonitor(dpy, 0);
        monitor->name = name;
        monitor->primary = False;
        monitor->automatic = False;
        monitor->x = x;
        monitor->y = 0;
        monitor->width = static_cast<int>(mode.width);
        monitor->height = static_cast<int>(mode.height);
        monitor->mwidth = static_cast<int>(std::lround(descriptor.widthMillimetres));
        monitor->mheight = static_cast<int>(std::lround(descriptor.heightMillimetres));
        XRRSetMonitor(dpy, root, monitor);
        XRRFreeMonitors(monitor);
        auto records = x11::read_virtual_records(dpy, root);
        // The property holds integers, so the rate is kept in thousandths: 59.94 Hz is stored as
        // 59940.
        records.push_back({name, descriptor.vendorID, descriptor.productID, descriptor.serialNum,
                           static_cast<std::uint32_t>(std::lround(mode.refreshRate * 1000))});
        x11::write_virtual_records(dpy, root, records);
        // Requests such as XRRSetMonitor return no status, so a refusal only arrives later as an X
        // error, which is collected here.
        if (const int error = trap.sync(); error != 0) {
          failure = fmt::format("the X server refused the monitor (error {})", error);
        }
      }
    }
    if (!made) {
      XCloseDisplay(dpy);
      return std::unexpected(VirtualDisplayFailure{std::move(failure)});
    }
    // The connection now belongs to the display object, whose destructor closes it; no path below
    // may close it again.
    auto display = std::make_unique<X11VirtualDisplay>(dpy, name, before);
    if (!failure.empty()) {
      // Its release undoes whatever part was made.
      display.reset();
      return std::unexpected(VirtualDisplayFailure{std::move(failure)});
    }
    // Started last, because its first look would report a monitor that does not exist yet as
    // removed.
    display->watch(std::make_unique<TerminationWatch>(display_name_, name, std::move(terminated), queue_));
    return display;
  }

 private:
  std::mutex lock_;
  std::string display_name_;
  std::shared_ptr<dispatch::MainQueue> queue_;
};

}  // namespace

std::shared_ptr<VirtualDisplayFactory> x11_virtual_display_factory(std::string display_name,
                                                                   std::shared_ptr<dispatch::MainQueue> main_queue) {
  return std::make_shared<X11VirtualDisplayFactory>(std::move(display_name), std::move(main_queue));
}

}  // namespace platform::coregraphics
