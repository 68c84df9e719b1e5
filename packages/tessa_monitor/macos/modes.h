// One display mode as the display services report it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/coregraphics/display_list.h"
#include "tessa_monitor/screen.h"

namespace tessa_monitor::macos::modes {

struct MacDisplayMode {
  platform::coregraphics::ModeInfo mode;

  // The display's current mode; nothing when it has none.
  static std::optional<MacDisplayMode> current(platform::coregraphics::DisplayList& list,
                                               platform::coregraphics::DisplayId id);
  IntSize pixel_resolution() const { return {mode.pixel_width, mode.pixel_height}; }
  IntSize logical_resolution() const { return {mode.width, mode.height}; }
  double refresh() const { return mode.refresh_rate; }
  // The HiDPI flag, or exactly twice the points in both directions.
  bool is_hidpi() const;
  // "MacDisplayMode { logical=1440x900 pixel=2880x1800 refresh=60.00 hidpi=true flags=... }"
  std::string debug() const;
};

// Names of the set mode flags, joined with ", ".
std::string display_flags_as_string(std::uint32_t flags);

}  // namespace tessa_monitor::macos::modes
