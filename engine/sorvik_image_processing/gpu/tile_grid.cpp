/*
 * Divides a frame into tiles and reduces its flags to one pixel rectangle in a single pass over
 * them.
 */
#include "sorvik_image_processing/gpu/tile_grid.h"

#include <algorithm>

namespace sorvik_image_processing::gpu {

TileGrid TileGrid::for_size(std::uint64_t width, std::uint64_t height) {
  // Rounds up so a partial edge tile counts: width 130 gives 193 / 64 = 3 tiles, width 0 gives
  // none.
  const std::uint64_t tiles_x = (width + kTileSize - 1) / kTileSize;
  const std::uint64_t tiles_y = (height + kTileSize - 1) / kTileSize;
  return {width, height, tiles_x, tiles_y, tiles_x * tiles_y};
}

std::optional<DirtyRect> find_dirty_rect_bounds(std::span<const std::uint32_t> flags, const TileGrid& grid) {
  // A zero tiles_x would divide by zero in the loop.
  if (flags.empty() || grid.tiles_x == 0) return std::nullopt;
  std::uint64_t min_col = UINT64_MAX, min_row = UINT64_MAX, max_col = 0, max_row = 0;
  bool any = false;
  for (std::uint64_t i = 0; i < flags.size(); ++i) {
    if (flags[i] == 0) continue;
    const std::uint64_t col = i % grid.tiles_x, row = i / grid.tiles_x;
    min_col = std::min(min_col, col);
    min_row = std::min(min_row, row);
    max_col = std::max(max_col, col);
    max_row = std::max(max_row, row);
    any = true;
  }
  if (!any) return std::nullopt;
  const std::uint64_t x = min_col * kTileSize, y = min_row * kTileSize;
  const std::uint64_t right = std::min(grid.width, (max_col + 1) * kTileSize);
  const std::uint64_t bottom = std::min(grid.height, (max_row + 1) * kTileSize);
  // For a 130x100 grid with only flag 5 set, column 2 and row 1 give x 128, y 64, width 2 and
  // height 36. A flag beyond the last row gives height 0 instead of wrapping below zero.
  return DirtyRect{min_col, min_row, max_col, max_row, x, y, right > x ? right - x : 0, bottom > y ? bottom - y : 0};
}

}  // namespace sorvik_image_processing::gpu
