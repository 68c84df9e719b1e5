/*
 * Builds the plain value records and computes scaled display sizes and frame tile counts.
 */
#include "framework/Foundation/qx_records.h"

#include <cmath>

namespace framework::foundation {

QXCoord QXCoordMake(std::int32_t x, std::int32_t y) { return {x, y}; }

QXDimension QXDimensionMake(std::uint64_t width, std::uint64_t height) { return {width, height}; }

QXRect QXRectMake(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
  return {{x, y}, {width, height}};
}

QXDisplaySize QXDisplaySizeMake(std::uint64_t width, std::uint64_t height, float scale) {
  const auto times = [scale](std::uint64_t side) {
    // 1001 at scale 1.5 is 1501.5 and gives 1501. The truncated product must fit uint64_t, as
    // converting a float outside that range is undefined.
    return static_cast<std::uint64_t>(static_cast<float>(side) * scale);
  };
  return {{width, height}, {times(width), times(height)}, scale};
}

QXQualityTuple QXQualityTupleMake(std::int32_t a, std::int32_t b) { return {a, b}; }

std::pair<std::int32_t, std::int32_t> QXCalculateFrameNumTiles(float width, float height) {
  // 1/64 is exact in binary, so whole multiples aren't pushed up: 1920 gives 30, while 1080 gives
  // 16.875 and so 17.
  const auto tiles = [](float side) { return static_cast<std::int32_t>(std::ceil(side * 0.015625f)); };
  return {tiles(width), tiles(height)};
}

}  // namespace framework::foundation
