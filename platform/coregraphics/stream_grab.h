// What a display-stream configuration captures: the source rectangle cut to its display, in the
// X screen's pixels, or nothing when no stream can serve the configuration. The X11 factory and
// the scripted one refuse by the same rule.
#pragma once

#include <optional>

#include "platform/coregraphics/display_list.h"
#include "platform/coregraphics/display_stream.h"

namespace platform::coregraphics {

struct GrabArea {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const GrabArea&) const = default;
};

// False for another pixel format than BGRA or an output without pixels, whatever the display.
bool stream_output_servable(const DisplayStreamConfig& config);

// Nothing for an unservable output, a display `list` does not have, or a source rectangle that
// leaves no whole pixel of the display.
std::optional<GrabArea> stream_grab_area(DisplayList& list, const DisplayStreamConfig& config);

}  // namespace platform::coregraphics
