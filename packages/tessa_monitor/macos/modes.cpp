/*
 * Wraps the mode record reported by the display services, decides whether it counts as HiDPI and
 * describes it for debugging. The debug text combines that decision with the raw flags and their
 * names.
 */
#include "tessa_monitor/macos/modes.h"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace tessa_monitor::macos::modes {

std::optional<MacDisplayMode> MacDisplayMode::current(platform::coregraphics::DisplayList& list,
                                                      platform::coregraphics::DisplayId id) {
  auto m = list.current_mode(id);
  if (!m) return std::nullopt;
  return MacDisplayMode{std::move(*m)};
}

bool MacDisplayMode::is_hidpi() const {
  // Either test is enough. Without the flag, 1440x900 points on 2880x1800 pixels qualifies, but
  // the same points on 2160x1350 pixels do not, and doubling in one direction alone is not enough.
  return (mode.io_flags & platform::coregraphics::kModeHiDpi) != 0 ||
         (mode.width * 2 == mode.pixel_width && mode.height * 2 == mode.pixel_height);
}

std::string MacDisplayMode::debug() const {
  return fmt::format(
      "MacDisplayMode {{ logical={}x{} pixel={}x{} refresh={:.2f} hidpi={} flags={}({}), pixel_encoding={} }}",
      mode.width, mode.height, mode.pixel_width, mode.pixel_height, mode.refresh_rate, is_hidpi(), mode.io_flags,
      display_flags_as_string(mode.io_flags),
      mode.pixel_encoding ? fmt::format("Some({:?})", *mode.pixel_encoding) : std::string("None"));
}

std::string display_flags_as_string(std::uint32_t flags) {
  // Table order, not bit value, sets the output order: 0x7 gives "Default, Valid, Safe". The array
  // size has to grow with any added row, or the initializer will not compile.
  static constexpr std::array<std::pair<std::uint32_t, const char*>, 20> names = {{
      {0x8, "AlwaysShow"},
      {0x80, "NeverShow"},
      {0x10, "NotResize"},
      {0x20, "RequiresPan"},
      {0x40, "Interlaced"},
      {0x100, "Simulscan"},
      {0x400, "BuiltIn"},
      {0x200, "NotPreset"},
      {0x800, "Stretched"},
      {0x1000, "NotGraphicsQuality"},
      {0x2000, "ValidateAgainstDisplay"},
      {0x100000, "Television"},
      {0x200000, "ValidForMirroring"},
      {0x400000, "AcceleratorBacked"},
      {0x800000, "HiDPI"},
      {0x1000000, "AirPlay"},
      {0x2000000, "Native"},
      {0x4, "Default"},
      {0x1, "Valid"},
      {0x2, "Safe"},
  }};
  std::string out;
  for (const auto& [bit, name] : names) {
    if (flags & bit) {
      if (!out.empty()) out += ", ";
      out += name;
    }
  }
  return out;
}

}  // namespace tessa_monitor::macos::modes
