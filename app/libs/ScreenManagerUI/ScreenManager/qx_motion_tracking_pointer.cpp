#include "app/libs/ScreenManagerUI/ScreenManager/qx_motion_tracking_pointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <array>
#include <utility>

#include "platform/coregraphics/ns_screen.h"

namespace app::screen_manager_ui {

QXMotionTrackingPointer::QXMotionTrackingPointer(std::string displayName,
                                                 std::shared_ptr<platform::coregraphics::DisplayList> list)
    : displayName_(std::move(displayName)), list_(std::move(list)) {}

QXMotionTrackingPointer::~QXMotionTrackingPointer() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

bool QXMotionTrackingPointer::open() {
  if (display_ != nullptr) return true;
  display_ = XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str());
  if (display_ == nullptr) return false;
  int event = 0, error = 0;
  int major = 2, minor = 2;
  if (XQueryExtension(display_, "XInputExtension", &xiOpcode_, &event, &error) == False ||
      XIQueryVersion(display_, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
    xiOpcode_ = -1;  // raw motion reaches a root-window selection whatever the grabs only from 2.1 on
  }
  return true;
}

void QXMotionTrackingPointer::watchMotion(bool on) {
  if (xiOpcode_ < 0 || watching_ == on) return;
  std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
  if (on) XISetMask(bits.data(), XI_RawMotion);
  XIEventMask mask{XIAllDevices, static_cast<int>(bits.size()), bits.data()};
  XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
  if (on) {
    // The selection is in force once the server has it: motion from then on is reported.
    XSync(display_, False);
  } else {
    XSync(display_, True);  // and what came before it is dropped
  }
  watching_ = on;
}

bool QXMotionTrackingPointer::movedSinceLastRead() {
  bool moved = false;
  // Reads what the socket holds without waiting for more.
  for (int queued = XEventsQueued(display_, QueuedAfterReading); queued > 0; --queued) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.xcookie.type == GenericEvent && event.xcookie.extension == xiOpcode_ && event.xcookie.evtype == XI_RawMotion)
      moved = true;
  }
  return moved;
}

bool QXMotionTrackingPointer::query() {
  Window rootReturn = 0, child = 0;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display_, DefaultRootWindow(display_), &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask)) {
    root_.reset();
    return false;
  }
  root_ = std::pair{rootX, rootY};
  readsSinceQuery_ = 0;
  return true;
}

std::optional<platform::coregraphics::PointerLocation> QXMotionTrackingPointer::mouse_location() {
  std::lock_guard lock(mutex_);
  if (!open()) return std::nullopt;
  if (!watching_) {
    // Watch first, then ask: motion between the two is reported at the next read.
    watchMotion(true);
    root_.reset();
  }
  // Events are taken even when the answer is asked anyway, so that none stays for the next read.
  const bool moved = xiOpcode_ < 0 || movedSinceLastRead();
  if (moved || !root_ || ++readsSinceQuery_ >= kRecheckReads) {
    if (!query()) return std::nullopt;
  }
  const auto list = list_ ? list_ : platform::coregraphics::screen_display_list();
  return platform::coregraphics::pointer_location_from_root(*list, root_->first, root_->second);
}

void QXMotionTrackingPointer::rest() {
  std::lock_guard lock(mutex_);
  if (display_ == nullptr) return;
  watchMotion(false);
  root_.reset();
}

}  // namespace app::screen_manager_ui
