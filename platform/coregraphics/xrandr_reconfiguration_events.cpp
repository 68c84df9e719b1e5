/*
 * Turns XRandR notifications into display reports by comparing configuration snapshots. The
 * constructor opens the connection, selects the events, stores a first snapshot as the baseline
 * and starts the thread last. In run(), the events only signal that something changed: the thread
 * drains them, takes a new snapshot, dispatches the differences to the registered callbacks and
 * keeps the new snapshot as the next baseline. The connection and baseline have no lock, because
 * the constructor is done with them before the thread starts and the destructor touches them again
 * only after joining it.
 */
#include "platform/coregraphics/xrandr_reconfiguration_events.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "platform/coregraphics/reconfiguration_translation.h"
#include "platform/coregraphics/x11_virtual_monitors.h"
#include "sorvik_utils/log.h"

namespace platform::coregraphics {
namespace {

constexpr std::string_view kTarget = "platform::coregraphics::reconfiguration";

// The free function is a template argument, so the deleter holds no state and each reply is
// released on every path out of a scope, including `continue`.
template <typename T, void (*Free)(T*)>
struct XFreer {
  void operator()(T* p) const {
    if (p) Free(p);
  }
};
using ResourcesPtr = std::unique_ptr<XRRScreenResources, XFreer<XRRScreenResources, XRRFreeScreenResources>>;
using OutputPtr = std::unique_ptr<XRROutputInfo, XFreer<XRROutputInfo, XRRFreeOutputInfo>>;
using CrtcPtr = std::unique_ptr<XRRCrtcInfo, XFreer<XRRCrtcInfo, XRRFreeCrtcInfo>>;

// The outputs and virtual monitors as the server has them now (no hardware probe, so reading
// causes no events).
ConfigurationSnapshot read_configuration(::Display* dpy, ::Window root) {
  ConfigurationSnapshot snapshot;
  const ResourcesPtr res(XRRGetScreenResourcesCurrent(dpy, root));
  if (!res) return snapshot;
  snapshot.primary = static_cast<DisplayId>(XRRGetOutputPrimary(dpy, root));
  for (int i = 0; i < res->noutput; ++i) {
    const OutputPtr output(XRRGetOutputInfo(dpy, res.get(), res->outputs[i]));
    if (!output) continue;
    OutputConfiguration config;
    config.connected = output->connection == RR_Connected;
    // A connected output counts as active only when its CRTC also has a mode. Otherwise the
    // geometry keeps its defaults, and the output is still recorded, so that plugging in and
    // switching on are separate differences.
    if (config.connected && output->crtc) {
      if (const CrtcPtr crtc{XRRGetCrtcInfo(dpy, res.get(), output->crtc)}; crtc && crtc->mode) {
        config.active = true;
        config.x = crtc->x;
        config.y = crtc->y;
        config.width = crtc->width;
        config.height = crtc->height;
        config.mode = crtc->mode;
        config.rotation = crtc->rotation;
      }
    }
    snapshot.outputs.emplace(static_cast<DisplayId>(res->outputs[i]), config);
  }
  // The virtual displays are displays of the list too: their arrival, moves and removal are
  // reported like an output's (they come with the screen-size and CRTC events around them).
  for (const auto& m : x11::virtual_monitors(dpy, root)) {
    OutputConfiguration config;
    config.connected = config.active = true;
    config.x = static_cast<std::int32_t>(m.bounds.x);
    config.y = static_cast<std::int32_t>(m.bounds.y);
    config.width = static_cast<std::uint32_t>(m.bounds.width);
    config.height = static_cast<std::uint32_t>(m.bounds.height);
    snapshot.outputs.emplace(m.id, config);
  }
  return snapshot;
}

}  // namespace

struct XrandrReconfigurationEvents::Connection {
  ::Display* dpy = nullptr;
  ::Window root = 0;
  // The server assigns extension event numbers at run time, so event types are compared as this
  // base plus the RandR constant.
  int event_base = 0;
  ConfigurationSnapshot last;
};

XrandrReconfigurationEvents::XrandrReconfigurationEvents(std::string display_name) {
  ::Display* dpy = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (!dpy) {
    sorvik_utils::log::warn(kTarget, "no X display reachable, display reconfigurations are not reported");
    return;
  }
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // Outputs and CRTCs arrived with RandR 1.2, so 1.1 is turned away while 1.2 and any later major
  // version pass.
  if (!XRRQueryExtension(dpy, &event_base, &error_base) || !XRRQueryVersion(dpy, &major, &minor) ||
      (major == 1 && minor < 2)) {
    sorvik_utils::log::warn(kTarget, "the X server has no XRandR 1.2, display reconfigurations are not reported");
    XCloseDisplay(dpy);
    return;
  }
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (stop_fd_ < 0) {
    XCloseDisplay(dpy);
    throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  connection_ = std::make_unique<Connection>(Connection{dpy, DefaultRootWindow(dpy), event_base, {}});
  // Select first, then read: a change between the two is seen as an event.
  XRRSelectInput(dpy, connection_->root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  // False keeps events that are already queued for run() to handle; True would discard them.
  XSync(dpy, False);
  connection_->last = read_configuration(dpy, connection_->root);
  thread_ = sorvik_utils::thread::spawn_named("coregraphics: display events", [this] { run(); });
}

// The order matters: the eventfd write wakes the poll, the join waits for run() to return,
// including a callback in progress, and only then are the descriptor and the connection it uses
// closed.
XrandrReconfigurationEvents::~XrandrReconfigurationEvents() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(stop_fd_, &one, sizeof one);
    (void)thread_.join();
  }
  if (stop_fd_ >= 0) close(stop_fd_);
  if (connection_) XCloseDisplay(connection_->dpy);
}

// Registration also works when the constructor gave up early; the callback is then simply not
// called. Otherwise callbacks run on the event thread, so a slow one delays the next reading.
ReconfigurationRegistration XrandrReconfigurationEvents::register_callback(ReconfigurationCallback callback) {
  return callbacks_.add(std::move(callback));
}

void XrandrReconfigurationEvents::run() {
  Connection& c = *connection_;
  pollfd fds[2] = {{ConnectionNumber(c.dpy), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  for (;;) {
    bool changed = false;
    // XPending also reads what has arrived on the socket without blocking, so XNextEvent is called
    // only when an event is there.
    while (XPending(c.dpy) > 0) {
      XEvent event;
      XNextEvent(c.dpy, &event);
      if (event.type == c.event_base + RRScreenChangeNotify) {
        // Refreshes the screen size that Xlib caches for this connection.
        XRRUpdateConfiguration(&event);
        changed = true;
      } else if (event.type == c.event_base + RRNotify) {
        // CRTC and output changes share this one event type and differ only in subtype, which the
        // fresh snapshot makes irrelevant.
        changed = true;
      }
    }
    if (changed) {
      // One reading per batch: a change of several requests reports its end state.
      ConfigurationSnapshot now = read_configuration(c.dpy, c.root);
      for (const auto& report : translate_reconfiguration(c.last, now)) {
        callbacks_.dispatch(report.display, report.flags);
      }
      c.last = std::move(now);
      continue;  // events that came in with the replies wait in Xlib's queue, not on the socket
    }
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      sorvik_utils::log::error(kTarget, "polling the X connection failed (errno {}), reports end", errno);
      return;
    }
    // Checked before the error bits, so a requested stop ends quietly even if the connection fails
    // at the same moment.
    if (fds[1].revents & POLLIN) return;
    if (fds[0].revents & (POLLERR | POLLHUP)) {
      sorvik_utils::log::error(kTarget, "the X connection closed, reports end");
      return;
    }
  }
}

// Built on the first call, which also starts the thread, and shared by later callers. If the
// constructor throws, the static stays uninitialised and the next call tries again.
std::shared_ptr<ReconfigurationEvents> system_reconfiguration_events() {
  static const std::shared_ptr<ReconfigurationEvents> events = std::make_shared<XrandrReconfigurationEvents>();
  return events;
}

}  // namespace platform::coregraphics
