#include "apple_api/test_support/test_pattern.h"

#include <cstddef>

namespace apple_api::test_support {

std::vector<std::uint8_t> test_pattern(int width, int height, int index) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      auto* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      const bool block = x >= index * 16 && x < index * 16 + 160 && y >= 200 && y < 360;
      p[0] = block ? 240 : static_cast<std::uint8_t>((x + index) / 6);
      p[1] = block ? 240 : static_cast<std::uint8_t>(y / 3);
      p[2] = block ? 40 : static_cast<std::uint8_t>((x + y) / 8);
      p[3] = 255;
    }
  }
  return pixels;
}

}  // namespace apple_api::test_support
