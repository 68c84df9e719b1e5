// The pixel images a diff device reads and writes: 4-byte pixels in rows a pitch apart, borrowed
// for the length of a call, and the sizes and regions that address them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::metal {

inline constexpr std::size_t kTileSize = 64;
inline constexpr std::size_t kBytesPerPixel = 4;

// Pixels of 4 bytes, rows `bytes_per_row` apart.
struct ConstImage {
  const std::uint8_t* data = nullptr;
  std::size_t bytes_per_row = 0;
};
struct Image {
  std::uint8_t* data = nullptr;
  std::size_t bytes_per_row = 0;
};

struct Size {
  std::size_t width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

struct Region {
  std::size_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Region&) const = default;
};

}  // namespace platform::metal
