#include "platform/coregraphics/display_transaction.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform::coregraphics {
namespace {

bool quarter_turned(double degrees) {
  const long turns = std::lround(degrees / 90.0);
  return (turns % 2) != 0;
}

LaidOutDisplay* find(std::vector<LaidOutDisplay>& displays, DisplayId id) {
  auto it = std::find_if(displays.begin(), displays.end(), [id](const LaidOutDisplay& d) { return d.id == id; });
  return it == displays.end() ? nullptr : &*it;
}

bool shares_bounds(const std::vector<LaidOutDisplay>& displays, const LaidOutDisplay& display) {
  return std::any_of(displays.begin(), displays.end(),
                     [&](const LaidOutDisplay& d) { return d.id != display.id && d.bounds == display.bounds; });
}

// Right of every other display, top edges flush with the highest of them.
void place_beside_desktop(std::vector<LaidOutDisplay>& displays, LaidOutDisplay& display) {
  double right = 0.0, top = std::numeric_limits<double>::max();
  bool any = false;
  for (const auto& d : displays) {
    if (d.id == display.id) continue;
    right = any ? std::max(right, d.bounds.x + d.bounds.width) : d.bounds.x + d.bounds.width;
    top = std::min(top, d.bounds.y);
    any = true;
  }
  if (!any) return;
  display.bounds.x = right;
  display.bounds.y = top;
}

}  // namespace

DisplayId mirror_parent_in(const std::vector<LaidOutDisplay>& displays, DisplayId id) {
  auto self = std::find_if(displays.begin(), displays.end(), [id](const LaidOutDisplay& d) { return d.id == id; });
  if (self == displays.end()) return 0;
  auto parent = std::find_if(displays.begin(), self, [&](const LaidOutDisplay& d) { return d.bounds == self->bounds; });
  return parent == self ? 0 : parent->id;
}

std::expected<DisplayLayout, std::int32_t> plan_configuration(std::vector<LaidOutDisplay> displays,
                                                              const std::vector<StagedChange>& staged,
                                                              bool shift_to_zero) {
  for (const StagedChange& change : staged) {
    const DisplayId id = std::visit([](const auto& c) { return c.id; }, change);
    LaidOutDisplay* d = find(displays, id);
    if (d == nullptr) return std::unexpected(kIllegalArgument);
    if (const auto* origin = std::get_if<StagedOrigin>(&change)) {
      d->bounds.x = origin->x;
      d->bounds.y = origin->y;
    } else if (const auto* mirror = std::get_if<StagedMirror>(&change)) {
      if (mirror->parent == 0) {
        if (shares_bounds(displays, *d)) place_beside_desktop(displays, *d);
        continue;
      }
      const LaidOutDisplay* parent = find(displays, mirror->parent);
      if (parent == nullptr || parent == d) return std::unexpected(kIllegalArgument);
      d->bounds = parent->bounds;
      d->mode = parent->mode;
      d->rotation = parent->rotation;
    } else if (const auto* mode = std::get_if<StagedMode>(&change)) {
      d->mode = mode->mode;
      const bool swap = quarter_turned(d->rotation);
      d->bounds.width = static_cast<double>(swap ? mode->mode.height : mode->mode.width);
      d->bounds.height = static_cast<double>(swap ? mode->mode.width : mode->mode.height);
    } else if (const auto* rotation = std::get_if<StagedRotation>(&change)) {
      if (quarter_turned(rotation->degrees) != quarter_turned(d->rotation)) std::swap(d->bounds.width, d->bounds.height);
      d->rotation = rotation->degrees;
    }
  }
  DisplayLayout layout;
  if (displays.empty()) return layout;
  double min_x = displays.front().bounds.x, min_y = displays.front().bounds.y;
  for (const auto& d : displays) {
    min_x = std::min(min_x, d.bounds.x);
    min_y = std::min(min_y, d.bounds.y);
  }
  for (auto& d : displays) {
    if (shift_to_zero) {
      d.bounds.x -= min_x;
      d.bounds.y -= min_y;
    }
    layout.width = std::max(layout.width, d.bounds.x + d.bounds.width);
    layout.height = std::max(layout.height, d.bounds.y + d.bounds.height);
  }
  layout.displays = std::move(displays);
  return layout;
}

}  // namespace platform::coregraphics
