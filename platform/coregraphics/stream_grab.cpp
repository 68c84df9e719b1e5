/*
 * Decides whether a stream configuration can be served, and works out the screen pixels it takes
 * by cutting the source rectangle to its display.
 */
#include "platform/coregraphics/stream_grab.h"

#include <algorithm>

namespace platform::coregraphics {

bool stream_output_servable(const DisplayStreamConfig& config) {
  return config.pixel_format == iosurface::kPixelFormatBGRA && config.output_width != 0 && config.output_height != 0;
}

std::optional<GrabArea> stream_grab_area(DisplayList& list, const DisplayStreamConfig& config) {
  if (!stream_output_servable(config)) return std::nullopt;
  bool known = false;
  for (const Screen& screen : list.screens()) known = known || screen.id == config.display;
  if (!known) return std::nullopt;
  const Rect bounds = list.bounds(config.display);
  // The source rectangle lies in the display; what reaches past its edges is cut off.
  const double x0 = std::clamp(config.source_rect.x, 0.0, bounds.width);
  const double y0 = std::clamp(config.source_rect.y, 0.0, bounds.height);
  // Clamping both edges, not the width, does the cutting: on a display 1280 wide, x 1200 with
  // width 400 gives edges 1200 and 1280, so 80 remain. With x 1300 both edges become 1280 and
  // nothing remains.
  const double x1 = std::clamp(config.source_rect.x + config.source_rect.width, 0.0, bounds.width);
  const double y1 = std::clamp(config.source_rect.y + config.source_rect.height, 0.0, bounds.height);
  // The display's origin is added only after the cut. The casts drop fractions, so a strip half a
  // pixel wide becomes 0 and is refused below.
  const GrabArea area{static_cast<int>(bounds.x + x0), static_cast<int>(bounds.y + y0), static_cast<int>(x1 - x0),
                      static_cast<int>(y1 - y0)};
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  return area;
}

}  // namespace platform::coregraphics
