// A value's JPEG size category and additional bits: the value itself when positive, value − 1
// masked to the category's width when negative. `ulMagnitudeFix` holds −1024…+1023; `magnitude`
// computes any value directly.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace sorvik_codec::huffman {

struct Magnitude {
  std::uint16_t bits = 0;
  std::uint8_t size = 0;
};

constexpr Magnitude magnitude(std::int32_t v) {
  const auto a = static_cast<std::uint32_t>(v < 0 ? -v : v);
  const auto size = static_cast<std::uint8_t>(std::bit_width(a));
  const std::uint32_t bits = v >= 0 ? a : (static_cast<std::uint32_t>(v - 1) & ((1u << size) - 1));
  return {static_cast<std::uint16_t>(bits), size};
}

inline constexpr std::array<Magnitude, 2048> ulMagnitudeFix = [] {
  std::array<Magnitude, 2048> t{};
  for (std::int32_t v = -1024; v < 1024; ++v) t[v + 1024] = magnitude(v);
  return t;
}();

}  // namespace sorvik_codec::huffman
