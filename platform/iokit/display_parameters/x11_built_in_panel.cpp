/*
 * Decides from the RandR connector name whether an output is a built-in panel, opening and closing
 * its own X connection on each call. Without a display, a listed output or its info, the answer is
 * false.
 */
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <string_view>

#include "platform/iokit/display_parameters/display_parameters.h"

namespace platform::iokit {

bool x11_is_built_in_panel(coregraphics::DisplayId id) {
  ::Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return false;
  bool built_in = false;
  if (XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, DefaultRootWindow(dpy))) {
    // Only ids the server listed are asked about, so an unknown id raises no X error.
    if (std::find(res->outputs, res->outputs + res->noutput, id) != res->outputs + res->noutput) {
      if (XRROutputInfo* info = XRRGetOutputInfo(dpy, res, id)) {
        const std::string_view name(info->name, static_cast<std::size_t>(info->nameLen));
        // A prefix match accepts numbered connectors: "eDP-1" counts, "HDMI-1" does not.
        for (std::string_view prefix : {"eDP", "LVDS", "DSI"}) built_in = built_in || name.starts_with(prefix);
        XRRFreeOutputInfo(info);
      }
    }
    XRRFreeScreenResources(res);
  }
  XCloseDisplay(dpy);
  return built_in;
}

}  // namespace platform::iokit
