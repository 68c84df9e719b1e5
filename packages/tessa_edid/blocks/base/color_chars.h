// Chromaticity coordinates of the display's primaries and white point (base-block bytes 25 to 34).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tessa_edid::blocks::base::color_chars {

// CIE 1931 (x, y), each expected in [0, 1): 10 bits are written.
struct ColorPoint {
  double x = 0.0;
  double y = 0.0;

  bool operator==(const ColorPoint&) const = default;
};

struct ColorChars {
  ColorPoint red;
  ColorPoint green;
  ColorPoint blue;
  ColorPoint white;

  // Writes all 10 bytes of `bytes` (at least 10 long).
  void fill(std::span<std::uint8_t> bytes) const;
  static ColorChars parse(std::span<const std::uint8_t> bytes);

  bool operator==(const ColorChars&) const = default;
};

std::string debug(const ColorChars& c);

}  // namespace tessa_edid::blocks::base::color_chars
