// Sizes and frames of displays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace tessa_monitor {

// Integer sizes hold pixels, points or millimetres; float sizes hold ratios or densities.
template <typename T>
struct ScreenSize {
  T width{};
  T height{};
  bool operator==(const ScreenSize&) const = default;
};

using IntSize = ScreenSize<std::size_t>;
using FloatSize = ScreenSize<double>;

// A rectangle in the global display space, in points: right = left + width, bottom = top + height.
struct ScreenFrame {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const ScreenFrame&) const = default;
};

template <typename T>
std::string debug(const ScreenSize<T>& s) {
  return fmt::format("ScreenSize {{ width: {}, height: {} }}", s.width, s.height);
}
std::string debug(const ScreenFrame& f);

}  // namespace tessa_monitor
