#include "app/libs/ScreenManagerUI/ScreenManager/qx_motion_tracking_pointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xproto.h>

#include <array>
#include <cstdlib>
#include <utility>

#include "platform/coregraphics/ns_screen.h"

namespace app::screen_manager_ui {

QXMotionTrackingPointer::QXMotionTrackingPointer(std::string displayName,
                                                 std::shared_ptr<platform::coregraphics::DisplayList> list)
    : displayName_(std::move(displayName)), list_(std::move(list)) {}

QXMotionTrackingPointer::~QXMotionTrackingPointer() {
  if (questions_ != nullptr) xcb_disconnect(questions_);
  if (display_ != nullptr) XCloseDisplay(display_);
}

bool QXMotionTrackingPointer::open() {
  if (display_ != nullptr) return true;
  const char* name = displayName_.empty() ? nullptr : displayName_.c_str();
  int screen = 0;
  questions_ = xcb_connect(name, &screen);
  if (xcb_connection_has_error(questions_) != 0) {
    xcb_disconnect(questions_);
    questions_ = nullptr;
    return false;
  }
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(questions_));
  for (int i = 0; i < screen && roots.rem > 0; ++i) xcb_screen_next(&roots);
  root_window_ = roots.rem > 0 ? roots.data->root : 0;
  display_ = XOpenDisplay(name);
  if (display_ == nullptr) {
    xcb_disconnect(questions_);
    questions_ = nullptr;
    return false;
  }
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
  dropQuestion();
  xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(questions_, xcb_query_pointer(questions_, root_window_), nullptr);
  // On another screen of the server the pointer has no place on this one.
  const bool here = reply != nullptr && reply->same_screen != 0;
  if (here) {
    root_ = std::pair{int{reply->root_x}, int{reply->root_y}};
  } else {
    root_.reset();
  }
  std::free(reply);
  return here;
}

void QXMotionTrackingPointer::ask() {
  open_ = xcb_query_pointer(questions_, root_window_).sequence;
  xcb_flush(questions_);
}

void QXMotionTrackingPointer::takeAnswer() {
  if (!open_) return;
  void* reply = nullptr;
  xcb_generic_error_t* error = nullptr;
  if (xcb_poll_for_reply(questions_, *open_, &reply, &error) == 0) return;  // not yet: the last answer stands
  open_.reset();
  const auto* answer = static_cast<xcb_query_pointer_reply_t*>(reply);
  if (answer != nullptr && answer->same_screen != 0) {
    root_ = std::pair{int{answer->root_x}, int{answer->root_y}};
  } else {
    root_.reset();  // the next read asks and waits
  }
  std::free(reply);
  std::free(error);
}

void QXMotionTrackingPointer::dropQuestion() {
  if (open_) xcb_discard_reply(questions_, *open_);
  open_.reset();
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
  if (moved || !root_) {
    if (!query()) return std::nullopt;
  } else {
    takeAnswer();
    if (!root_ && !query()) return std::nullopt;
  }
  if (xiOpcode_ >= 0 && !open_) ask();
  const auto list = list_ ? list_ : platform::coregraphics::screen_display_list();
  return platform::coregraphics::pointer_location_from_root(*list, root_->first, root_->second);
}

void QXMotionTrackingPointer::rest() {
  std::lock_guard lock(mutex_);
  if (display_ == nullptr) return;
  watchMotion(false);
  dropQuestion();
  root_.reset();
}

}  // namespace app::screen_manager_ui
