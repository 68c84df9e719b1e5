// The 17 established timings, one bit each in base-block bytes 35 to 37.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tessa_edid::blocks::base::established_timing {

// Value n is bit 7 − (n mod 8) of byte n div 8 of the three-byte field.
enum class EstablishedTiming : std::uint8_t {
  Timing720x400_70Hz_Vga,
  Timing720x400_88Hz_Xga,
  Timing640x480_60Hz_Vga,
  Timing640x480_67Hz_Apple,
  Timing640x480_72Hz,
  Timing640x480_75Hz,
  Timing800x600_56Hz,
  Timing800x600_60Hz,
  Timing800x600_72Hz,
  Timing800x600_75Hz,
  Timing832x624_75Hz_Apple,
  Timing1024x768_87Hz_Interlaced,
  Timing1024x768_60Hz,
  Timing1024x768_70Hz,
  Timing1024x768_75Hz,
  Timing1280x1024_75Hz,
  Timing1152x870_75Hz_Apple,
};

// Sets this timing's bit in `bytes` (at least 3 long, standing for bytes 35 to 37); other bits stay.
void fill(EstablishedTiming timing, std::span<std::uint8_t> bytes);

std::string_view name(EstablishedTiming timing);

}  // namespace tessa_edid::blocks::base::established_timing
