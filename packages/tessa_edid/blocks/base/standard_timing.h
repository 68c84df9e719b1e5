// One standard timing: a two-byte slot of base-block bytes 38 to 53.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tessa_edid::blocks::base::standard_timing {

enum class StandardTimingAspectRatio : std::uint8_t { Ar16_10 = 0, Ar4_3 = 1, Ar5_4 = 2, Ar16_9 = 3 };

struct StandardTiming {
  std::uint16_t horz_pixels = 0;
  StandardTimingAspectRatio aspect_ratio = StandardTimingAspectRatio::Ar16_10;
  std::uint8_t refresh_rate = 60;

  // Writes both bytes of `bytes` (at least 2 long).
  void fill(std::span<std::uint8_t> bytes) const;

  bool operator==(const StandardTiming&) const = default;
};

std::string debug(const StandardTiming& t);

}  // namespace tessa_edid::blocks::base::standard_timing
