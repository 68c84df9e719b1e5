#include "platform/coregraphics/display_screen.h"

#include <algorithm>

namespace platform::coregraphics {

double global_height(DisplayList& list) {
  double bottom = 0.0;
  for (const Screen& screen : list.screens()) {
    if (!screen.id) continue;
    const Rect b = list.bounds(*screen.id);
    bottom = std::max(bottom, b.y + b.height);
  }
  return bottom;
}

std::optional<DisplayScreen> screen_for_display(DisplayList& list, DisplayId id) {
  bool known = false;
  for (const Screen& screen : list.screens()) known = known || screen.id == id;
  if (!known) return std::nullopt;
  const Rect b = list.bounds(id);
  return DisplayScreen{id, {b.x, global_height(list) - (b.y + b.height), b.width, b.height}, 1.0};
}

}  // namespace platform::coregraphics
