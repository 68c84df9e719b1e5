// Pixel formats of the frames this system moves: each names its byte layout only.
#pragma once

#include <cstddef>

namespace sorvik_image {

// Blue, green, red, alpha: one byte each, in memory order.
struct Bgra8Format {
  static constexpr std::size_t kBytesPerPixel = 4;
};

}  // namespace sorvik_image
