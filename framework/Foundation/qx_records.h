// The object layer's small value records and their constructors, and the 64-pixel tile count of
// a frame. Plain values; stateless.
#pragma once

#include <cstdint>
#include <utility>

namespace framework::foundation {

struct QXCoord {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const QXCoord&) const = default;
};

struct QXDimension {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool operator==(const QXDimension&) const = default;
};

struct QXRect {
  QXCoord origin;
  QXDimension size;
  bool operator==(const QXRect&) const = default;
};

// A requested display size: the size, and the size times the scale.
struct QXDisplaySize {
  QXDimension size;
  QXDimension nativeSize;
  float scale = 0.0f;
  bool operator==(const QXDisplaySize&) const = default;
};

struct QXQualityTuple {
  std::int32_t a = 0;
  std::int32_t b = 0;
  bool operator==(const QXQualityTuple&) const = default;
};

QXCoord QXCoordMake(std::int32_t x, std::int32_t y);
QXDimension QXDimensionMake(std::uint64_t width, std::uint64_t height);
QXRect QXRectMake(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height);
// nativeSize = each side times the scale in single precision, truncated toward zero.
QXDisplaySize QXDisplaySizeMake(std::uint64_t width, std::uint64_t height, float scale);
QXQualityTuple QXQualityTupleMake(std::int32_t a, std::int32_t b);
// Tiles across, then down: each side times 1/64 in single precision, rounded up.
std::pair<std::int32_t, std::int32_t> QXCalculateFrameNumTiles(float width, float height);

}  // namespace framework::foundation
