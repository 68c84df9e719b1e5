// A screen as the capture path sees one: a display of the list with its frame in global
// coordinates, origin at the bottom left of the union of all displays (so y grows upwards), and
// its backing scale, which is 1 on X11.
#pragma once

#include <optional>

#include "platform/coregraphics/display_list.h"

namespace platform::coregraphics {

struct DisplayScreen {
  DisplayId id = 0;
  Rect frame;
  double backing_scale_factor = 1.0;
  bool operator==(const DisplayScreen&) const = default;
};

// Nothing when the list does not hold the display.
std::optional<DisplayScreen> screen_for_display(DisplayList& list, DisplayId id);

// The height of the union of the displays' bounds, against which top-left y turns bottom-left.
double global_height(DisplayList& list);

}  // namespace platform::coregraphics
