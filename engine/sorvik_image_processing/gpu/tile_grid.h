// The tile geometry of one capture size and the rule that turns a frame's tile flags into the one
// tile-aligned rectangle that holds every changed tile. Plain values and a pure function.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace sorvik_image_processing::gpu {

inline constexpr std::uint64_t kTileSize = 64;

struct TileGrid {
  std::uint64_t width = 0, height = 0;  // pixels
  std::uint64_t tiles_x = 0, tiles_y = 0, tile_count = 0;

  static TileGrid for_size(std::uint64_t width, std::uint64_t height);
  bool operator==(const TileGrid&) const = default;
};

// Inclusive tile bounds, the pixel origin of the first tile, and the size in pixels cut at the
// frame's right and bottom edges.
struct DirtyRect {
  std::uint64_t min_col = 0, min_row = 0, max_col = 0, max_row = 0;
  std::uint64_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const DirtyRect&) const = default;
};

// The bounding box of the non-zero flags (row-major, grid.tiles_x a row); none without flags or
// when every flag is zero.
std::optional<DirtyRect> find_dirty_rect_bounds(std::span<const std::uint32_t> flags, const TileGrid& grid);

}  // namespace sorvik_image_processing::gpu
