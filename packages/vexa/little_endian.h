// Little-endian numbers inside byte strings: the one reader behind the dongle's reports, its
// management answers and its firmware files.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vexa {

// The `width` bytes at `at`, least significant first; no more than fit in `T` are read.
template <typename T = std::uint64_t>
constexpr T read_le(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
  T value = 0;
  for (std::size_t i = std::min<std::size_t>(width, sizeof(T)); i-- > 0;) value = static_cast<T>(value << 8) | bytes[at + i];
  return value;
}

constexpr std::uint32_t read_le32(std::span<const std::uint8_t> bytes, std::size_t at = 0) {
  return static_cast<std::uint32_t>(read_le(bytes, at, 4));
}

constexpr std::uint16_t read_le16(std::span<const std::uint8_t> bytes, std::size_t at = 0) {
  return static_cast<std::uint16_t>(read_le(bytes, at, 2));
}

}  // namespace vexa
