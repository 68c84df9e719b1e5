/*
 * Converts a macOS mode into the plain DisplayMode value and renders that value as text for
 * display or debugging.
 */
#include "tessa_monitor/display_mode.h"

#include <fmt/format.h>

namespace tessa_monitor::display_mode {

DisplayMode DisplayMode::from(const macos::modes::MacDisplayMode& m) {
  return DisplayMode{m.pixel_resolution(), m.logical_resolution(), m.refresh(), m.is_hidpi()};
}

std::string DisplayMode::to_string() const {
  // The rate is rounded to two decimals, so 59.9401 prints as 59.94Hz. The suffix brings its own
  // leading space, leaving no gap when it is absent.
  return fmt::format("{}px x {}px @ {:.2f}Hz ({}x{}{})", pixel_resolution.width, pixel_resolution.height,
                     refresh_rate, logical_resolution.width, logical_resolution.height, is_hi_dpi ? " HiDPI" : "");
}

std::string DisplayMode::debug() const {
  return fmt::format("DisplayMode {{ pixel_resolution: {}, logical_resolution: {}, refresh_rate: {}, is_hi_dpi: {} }}",
                     tessa_monitor::debug(pixel_resolution), tessa_monitor::debug(logical_resolution), refresh_rate,
                     is_hi_dpi);
}

}  // namespace tessa_monitor::display_mode
