/*
 * Encodes one standard timing as two bytes and formats it for debugging.
 */
#include "tessa_edid/blocks/base/standard_timing.h"

#include <fmt/format.h>

#include "tessa_edid/blocks.h"

namespace tessa_edid::blocks::base::standard_timing {

void StandardTiming::fill(std::span<std::uint8_t> bytes) const {
  detail::require_fill_size(bytes, 2);
  // The width is stored in steps of 8 pixels above 248, rounded down; 1920 gives 240 - 31 = 209,
  // and smaller widths than 248 become 0.
  const unsigned eighths = horz_pixels / 8u;
  bytes[0] = static_cast<std::uint8_t>(eighths < 31 ? 0 : eighths - 31);
  // Rates below 60 are raised to 60; the six-bit field reaches 123.
  const unsigned rate = refresh_rate < 60 ? 0 : refresh_rate - 60u;
  bytes[1] = static_cast<std::uint8_t>((static_cast<unsigned>(aspect_ratio) & 3u) << 6 | (rate & 0x3Fu));
}

std::string debug(const StandardTiming& t) {
  static constexpr const char* names[] = {"Ar16_10", "Ar4_3", "Ar5_4", "Ar16_9"};
  return fmt::format("StandardTiming {{ horz_pixels: {}, aspect_ratio: {}, refresh_rate: {} }}",
                     t.horz_pixels, names[static_cast<unsigned>(t.aspect_ratio) & 3u], t.refresh_rate);
}

}  // namespace tessa_edid::blocks::base::standard_timing
