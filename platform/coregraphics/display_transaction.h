// A display configuration transaction as a plan: the staged changes (origin, mirroring, mode,
// rotation) applied in order to the present layout, optionally followed by shifting the desktop so
// that its least x and y are 0 (X screens have no negative coordinates). Mirroring is a layout
// fact here: a display mirrors the first display before it in list order with the same bounds.
// Ending a display's mirroring places it right of the rest of the desktop, top edges flush.
// Pure functions; the backends read the layout and apply the plan.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>
#include <vector>

#include "platform/coregraphics/display_list.h"

namespace platform::coregraphics {

struct StagedOrigin {
  DisplayId id = 0;
  std::int32_t x = 0, y = 0;
  bool operator==(const StagedOrigin&) const = default;
};
// parent 0 ends the display's mirroring.
struct StagedMirror {
  DisplayId id = 0;
  DisplayId parent = 0;
  bool operator==(const StagedMirror&) const = default;
};
struct StagedMode {
  DisplayId id = 0;
  ModeInfo mode;
  bool operator==(const StagedMode&) const = default;
};
struct StagedRotation {
  DisplayId id = 0;
  double degrees = 0.0;
  bool operator==(const StagedRotation&) const = default;
};
using StagedChange = std::variant<StagedOrigin, StagedMirror, StagedMode, StagedRotation>;

struct LaidOutDisplay {
  DisplayId id = 0;
  Rect bounds;
  std::optional<ModeInfo> mode;
  double rotation = 0.0;  // degrees
  bool operator==(const LaidOutDisplay&) const = default;
};

struct DisplayLayout {
  std::vector<LaidOutDisplay> displays;  // in the order given
  double width = 0.0, height = 0.0;      // the desktop's extent from (0, 0)
};

// The display `id` mirrors: the first display before it with equal bounds; 0 for none.
DisplayId mirror_parent_in(const std::vector<LaidOutDisplay>& displays, DisplayId id);

// kIllegalArgument when a change names a display that is not in `displays`.
std::expected<DisplayLayout, std::int32_t> plan_configuration(std::vector<LaidOutDisplay> displays,
                                                              const std::vector<StagedChange>& staged,
                                                              bool shift_to_zero);

}  // namespace platform::coregraphics
