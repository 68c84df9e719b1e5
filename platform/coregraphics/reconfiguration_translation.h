// From two readings of the window system's output configuration to the change-summary reports
// between them: one report per output that changed, carrying every kind of change it had.
// Pure functions, no X types, so the rules are tested on their own.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/coregraphics/display_reconfiguration.h"

namespace platform::coregraphics {

struct OutputConfiguration {
  bool connected = false;
  bool active = false;  // drives a CRTC; the fields below count only then
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  std::uint64_t mode = 0;
  std::uint32_t rotation = 0;
  bool operator==(const OutputConfiguration&) const = default;
};

struct ConfigurationSnapshot {
  std::map<DisplayId, OutputConfiguration> outputs;
  DisplayId primary = 0;  // 0: none
  bool operator==(const ConfigurationSnapshot&) const = default;
};

// Connected → add, disconnected → remove; starting or stopping to drive a CRTC → enabled or
// disabled; while active, a new origin → moved and a new mode, size or rotation → set-mode; the
// output that became primary → set-main. Outputs in id order; unchanged outputs give no report.
std::vector<ReconfigurationReport> translate_reconfiguration(const ConfigurationSnapshot& before,
                                                             const ConfigurationSnapshot& after);

}  // namespace platform::coregraphics
