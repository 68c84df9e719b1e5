// The watch's thread: raw key events of every slave device but the XTest keyboards, on a
// connection of its own, read whenever it becomes readable (a descriptor watch, which its stop
// wakes).
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <array>
#include <set>
#include <string_view>

#include "platform/coregraphics/hardware_keys.h"
#include "platform/coregraphics/hid_keys.h"
#include "platform/dispatch/fd_watch.h"

namespace platform::coregraphics {
namespace {

// The constructor selects raw key events on the root window and then starts the watch, which calls
// drain() when the socket is readable. drain() keeps only modifier keys and posts them to the
// queue, so the callback runs there and not on the watch's thread.
class X11HardwareKeyWatch final : public HardwareKeyWatch {
 public:
  X11HardwareKeyWatch(Display* display, int opcode, std::shared_ptr<dispatch::MainQueue> queue, Changed changed)
      : display_(display), opcode_(opcode), queue_(std::move(queue)), changed_(std::move(changed)) {
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
    // Synthetic input arrives through slave devices with XTEST in their names. Their ids are
    // collected once, here, and drain() only reads the set afterwards.
    for (int i = 0; i < count; ++i)
      if (std::string_view(devices[i].name).find("XTEST") != std::string_view::npos)
        xtest_devices_.insert(devices[i].deviceid);
    XIFreeDeviceInfo(devices);
    // One bit per event type, sized for the highest one; the zeroed array leaves all but the two
    // raw key types unselected.
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XISetMask(bits.data(), XI_RawKeyPress);
    XISetMask(bits.data(), XI_RawKeyRelease);
    XIEventMask mask{XIAllDevices, static_cast<int>(bits.size()), bits.data()};
    // Raw events are delivered on root windows, whichever window has the focus.
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    // Sends the selection now: the watch only waits for incoming data, and none would come for a
    // request still in Xlib's buffer.
    XFlush(display_);
    auto watch = dispatch::FdWatch::start(ConnectionNumber(display_), "Hardware keys", [this] { drain(); });
    if (watch) watch_ = std::move(*watch);
  }
  ~X11HardwareKeyWatch() override {
    // Stopped before the connection closes, because drain() uses the display from the watch's
    // thread.
    watch_.reset();
    XCloseDisplay(display_);
  }

 private:
  void drain() {
    // Emptied completely each time. Xlib can read several events from the socket at once, and
    // those left in its queue would not make the descriptor readable again.
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.xcookie.type != GenericEvent || event.xcookie.extension != opcode_) continue;
      // Fetches the event's separately stored data, which XFreeEventData must release; when this
      // fails there is nothing to release.
      if (!XGetEventData(display_, &event.xcookie)) continue;
      const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
      // The source id names the slave device, which is what the XTEST set holds. The lower bound
      // on the keycode keeps the subtraction below from wrapping.
      if ((raw->evtype == XI_RawKeyPress || raw->evtype == XI_RawKeyRelease) && !xtest_devices_.contains(raw->sourceid) &&
          raw->detail >= kXKeycodeFromLinuxKeyOffset) {
        const auto usage = hid_modifier_usage_from_linux_key(
            static_cast<std::uint16_t>(raw->detail - kXKeycodeFromLinuxKeyOffset));
        // Keys without a modifier usage end here. The callback is copied into the task, so one
        // still queued does not touch this object after its destruction.
        if (usage)
          queue_->post([changed = changed_, u = *usage, pressed = raw->evtype == XI_RawKeyPress] { changed(u, pressed); });
      }
      XFreeEventData(display_, &event.xcookie);
    }
  }

  Display* display_;
  int opcode_;
  std::shared_ptr<dispatch::MainQueue> queue_;
  Changed changed_;
  std::set<int> xtest_devices_;
  std::unique_ptr<dispatch::FdWatch> watch_;  // last: started once the rest is set
};

}  // namespace

std::expected<std::unique_ptr<HardwareKeyWatch>, std::string> x11_hardware_key_watch(
    std::shared_ptr<dispatch::MainQueue> queue, HardwareKeyWatch::Changed changed) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::unexpected(std::string("cannot open the X display"));
  int opcode = 0, event = 0, error = 0, major = 2, minor = 0;
  // The opcode found here is what drain() compares events with. The version call also tells the
  // server which XInput 2 level this client speaks, before any other such request.
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(display, &major, &minor) != Success) {
    XCloseDisplay(display);
    return std::unexpected(std::string("the X display has no XInput 2"));
  }
  return std::make_unique<X11HardwareKeyWatch>(display, opcode, std::move(queue), std::move(changed));
}

}  // namespace platform::coregraphics
