/*
 * Packs eight chromaticity values into ten bytes and unpacks them again. Both directions share one
 * order, red, green, blue, white with x before y: the first two bytes collect the low two bits of
 * the 10-bit codes, and the eight bytes after them hold the upper eight bits.
 */
#include "tessa_edid/blocks/base/color_chars.h"

#include <fmt/format.h>

#include <array>
#include <cmath>

#include "tessa_edid/blocks.h"

namespace tessa_edid::blocks::base::color_chars {
namespace {

// (c + 0.0005) × 1024, limited to 0…65535 and truncated; only its low 10 bits reach the block.
std::uint32_t to_fixed(double c) {
  // The 0.0005 adds about half a step, so a value read back as n/1024 is written as n again:
  // 320/1024 gives 320.512, cut to 320. The negated test below also sends NaN to 0 before the
  // cast.
  const double v = (c + 0.0005) * 1024.0;
  if (!(v > 0.0)) return 0;
  if (v >= 65535.0) return 65535;
  return static_cast<std::uint32_t>(v);
}

double from_fixed(std::uint32_t high, std::uint32_t low2) {
  return static_cast<double>(high * 4 + low2) / 1024.0;
}

}  // namespace

void ColorChars::fill(std::span<std::uint8_t> bytes) const {
  detail::require_fill_size(bytes, 10);
  const std::array<double, 8> coords = {red.x,  red.y,  green.x, green.y,
                                        blue.x, blue.y, white.x, white.y};
  std::array<std::uint32_t, 8> v{};
  for (std::size_t i = 0; i < 8; ++i) v[i] = to_fixed(coords[i]);
  bytes[0] = static_cast<std::uint8_t>(((v[0] & 3) << 6) | ((v[1] & 3) << 4) | ((v[2] & 3) << 2) | (v[3] & 3));
  bytes[1] = static_cast<std::uint8_t>(((v[4] & 3) << 6) | ((v[5] & 3) << 4) | ((v[6] & 3) << 2) | (v[7] & 3));
  for (std::size_t i = 0; i < 8; ++i) bytes[2 + i] = static_cast<std::uint8_t>(v[i] >> 2);
}

ColorChars ColorChars::parse(std::span<const std::uint8_t> bytes) {
  detail::require_parse_size(bytes, 10);
  // Value i sits in bit pair i mod 4 counted from the top, so blue y (i = 5) is byte 1 shifted
  // right by 4.
  auto low = [&](std::size_t i) -> std::uint32_t {
    const std::uint8_t b = bytes[i < 4 ? 0 : 1];
    return (b >> (6 - 2 * (i % 4))) & 3u;
  };
  std::array<double, 8> c{};
  for (std::size_t i = 0; i < 8; ++i) c[i] = from_fixed(bytes[2 + i], low(i));
  return ColorChars{{c[0], c[1]}, {c[2], c[3]}, {c[4], c[5]}, {c[6], c[7]}};
}

std::string debug(const ColorChars& c) {
  auto point = [](const ColorPoint& p) { return fmt::format("ColorPoint({}, {})", p.x, p.y); };
  return fmt::format("ColorChars {{ red: {}, green: {}, blue: {}, white: {} }}", point(c.red),
                     point(c.green), point(c.blue), point(c.white));
}

}  // namespace tessa_edid::blocks::base::color_chars
