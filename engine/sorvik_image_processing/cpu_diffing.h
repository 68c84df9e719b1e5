// The CPU reference diff: which pixels of two frames differ, and which 64 × 64 tiles they fall
// in, with the tile geometry of the GPU diff. Rows are taken as unpadded (width pixels each).
// Pure functions of their arguments; safe on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sorvik_image_processing {

// Four bytes in memory order; the first shows as r whatever the format (B for BGRA frames).
struct PixelColor {
  std::array<std::uint8_t, 4> bytes{};
  bool operator==(const PixelColor&) const = default;
};

std::string display_text(const PixelColor& color);

struct PixelDiff {
  std::size_t location = 0;  // byte offset / 4
  std::size_t width = 0;
  std::size_t tiles_per_row = 0;
  PixelColor ref_color;
  PixelColor color;

  // Each throws std::logic_error for a width of 0.
  std::size_t x() const;
  std::size_t y() const;
  std::size_t tile_x() const;
  std::size_t tile_y() const;
  std::size_t tile_index() const;
};

std::string display_text(const PixelDiff& diff);

struct CpuDiffResults {
  std::vector<PixelDiff> diffs;  // in pixel order
  std::size_t width = 0;
  std::size_t height = 0;

  // One flag per tile, row by row of tiles: 1 where a pixel differs. A difference beyond
  // width × height has no tile and sets nothing.
  std::vector<std::uint32_t> tiles_array() const;
};

// Pixel i differs when the sum of |Δ| over its four bytes is at least `threshold`, or, without
// one, when any byte differs. A trailing 1 to 3 bytes are ignored. Buffers of unequal length
// throw std::logic_error.
CpuDiffResults cpu_diffing(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> current,
                           std::size_t width, std::size_t height, std::optional<std::uint64_t> threshold);

}  // namespace sorvik_image_processing
