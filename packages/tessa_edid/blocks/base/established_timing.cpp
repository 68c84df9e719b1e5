/*
 * Sets the bit of one established timing and gives its name. Both functions use the enumerator's
 * numeric value as an index, so the order of the enumerators fixes the byte layout.
 */
#include "tessa_edid/blocks/base/established_timing.h"

#include <array>

#include "tessa_edid/blocks.h"

namespace tessa_edid::blocks::base::established_timing {

void fill(EstablishedTiming timing, std::span<std::uint8_t> bytes) {
  detail::require_fill_size(bytes, 3);
  const auto n = static_cast<unsigned>(timing);
  // Without this check a value cast from a larger number could index past the three bytes.
  if (n > static_cast<unsigned>(EstablishedTiming::Timing1152x870_75Hz_Apple)) return;
  // Timing1024x768_60Hz is 12, so it sets 0x80 >> 4 = 0x08 in byte 1.
  bytes[n / 8] = static_cast<std::uint8_t>(bytes[n / 8] | (0x80u >> (n % 8)));
}

std::string_view name(EstablishedTiming timing) {
  // Must list the names in enumerator order.
  static constexpr std::array<std::string_view, 17> names = {
      "Timing720x400_70Hz_Vga",   "Timing720x400_88Hz_Xga",   "Timing640x480_60Hz_Vga",
      "Timing640x480_67Hz_Apple", "Timing640x480_72Hz",       "Timing640x480_75Hz",
      "Timing800x600_56Hz",       "Timing800x600_60Hz",       "Timing800x600_72Hz",
      "Timing800x600_75Hz",       "Timing832x624_75Hz_Apple", "Timing1024x768_87Hz_Interlaced",
      "Timing1024x768_60Hz",      "Timing1024x768_70Hz",      "Timing1024x768_75Hz",
      "Timing1280x1024_75Hz",     "Timing1152x870_75Hz_Apple",
  };
  const auto n = static_cast<std::size_t>(timing);
  return n < names.size() ? names[n] : std::string_view("Unknown");
}

}  // namespace tessa_edid::blocks::base::established_timing
