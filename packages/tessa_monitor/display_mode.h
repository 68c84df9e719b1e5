// A display mode: size in pixels and points, refresh rate, HiDPI.
#pragma once

#include <string>

#include "tessa_monitor/macos/modes.h"
#include "tessa_monitor/screen.h"

namespace tessa_monitor::display_mode {

struct DisplayMode {
  IntSize pixel_resolution;
  IntSize logical_resolution;
  double refresh_rate = 0.0;  // 0 where the system reports none
  bool is_hi_dpi = false;

  static DisplayMode from(const macos::modes::MacDisplayMode& mode);
  // "1920px x 1080px @ 60.00Hz (1920x1080)", " HiDPI" before the ")" for HiDPI modes.
  std::string to_string() const;
  std::string debug() const;
  bool operator==(const DisplayMode&) const = default;
};

}  // namespace tessa_monitor::display_mode
