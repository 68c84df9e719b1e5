// The screens as the application's region code sees them: one value per display of a display
// list, the main display first, with its frame in global bottom-left points (flipped with the
// main display's height), its global top-left bounds, device size, millimetres and vendor, and a
// backing scale of 1 (X11). A value is a snapshot; two values are the same screen when they name
// the same display. The process's list is the system's unless a test installs another; every
// function here is safe from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/coregraphics/display_list.h"
#include "platform/coregraphics/pointer.h"

namespace platform::coregraphics {

struct NSScreen {
  DisplayId displayID = 0;
  Rect frame;
  Rect bounds;
  // Pixels; none when the display reports no size.
  std::optional<std::pair<double, double>> deviceSize;
  std::pair<double, double> sizeMillimetres{0.0, 0.0};
  std::uint32_t vendorNumber = 0;
  double backingScaleFactor = 1.0;
  std::string localizedName;

  friend bool operator==(const NSScreen& a, const NSScreen& b) { return a.displayID == b.displayID; }
};

// The one turn between X's top-left root pixels and the global bottom-left space of screen frames,
// window frames and the pointer: about the main display's height (that of the first display with
// an id when the main one is not listed; 0 without displays).
double bottom_left_flip_height(DisplayList& list);
// A root-window point in that space.
PointerLocation pointer_location_from_root(DisplayList& list, double root_x, double root_y);

// The displays of `list` that have ids, the main display first.
std::vector<NSScreen> screens_of(DisplayList& list);

// Installs the list the process's screens are read from; null restores the system's.
void install_screen_display_list(std::shared_ptr<DisplayList> list);
std::shared_ptr<DisplayList> screen_display_list();
std::vector<NSScreen> NSScreens();
// The first of NSScreens(), none without screens.
std::optional<NSScreen> NSMainScreen();

}  // namespace platform::coregraphics
