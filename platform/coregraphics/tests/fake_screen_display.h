// A display for the recording display list, sized in pixels as its bounds, for tests of code that
// reads screens.
#pragma once

#include <string>

#include "platform/coregraphics/recording_display_list.h"

namespace platform::coregraphics {

inline FakeDisplay fake_screen_display(DisplayId id, Rect bounds, std::uint32_t vendor = 0) {
  FakeDisplay d;
  d.screen = Screen{id, "Display " + std::to_string(id)};
  d.id = id;
  d.bounds = bounds;
  d.pixels_wide = static_cast<std::size_t>(bounds.width);
  d.pixels_high = static_cast<std::size_t>(bounds.height);
  d.size_mm = {300.0, 200.0};
  d.vendor_number = vendor;
  return d;
}

}  // namespace platform::coregraphics
