/*
 * Merges dirty maps, dumps grids as small images with one pixel per tile, and turns a linear tile
 * index into column and row. Both dumps build the whole text in memory and write it in one go.
 */
#include "sorvik_codec/frame/frame_grid.h"

#include <fstream>
#include <stdexcept>

#include <fmt/core.h>

#include "sorvik_utils/log.h"

namespace sorvik_codec::frame::frame_grid {
namespace {
constexpr std::string_view kFrameGridTarget = "sorvik_codec::frame::frame_grid";
}  // namespace

namespace internal {

void merge(FrameDiff& grid, const FrameDiff& other) {
  if (grid.elements.size() != other.elements.size()) {
    sorvik_utils::log::error(kFrameGridTarget, "FrameGrid merge failed due to mismatching lengths: {} != {}",
                             grid.elements.size(), other.elements.size());
    return;
  }
  // Only the element counts were compared, so grids of 2 × 3 and 3 × 2 tiles would merge by index.
  for (std::size_t i = 0; i < grid.elements.size(); ++i) grid.elements[i] |= other.elements[i];
}

void save_to_pbm(const FrameDiff& grid, const std::filesystem::path& path) {
  std::string out = fmt::format("P1\n{} {}\n", grid.tiles_wide, grid.tiles_high);
  out.reserve(out.size() + 2 * grid.elements.size());
  // In PBM 0 is white and 1 is black, so dirty tiles show up white.
  for (const auto dirty : grid.elements) out += dirty != 0 ? "0 " : "1 ";
  std::ofstream(path, std::ios::binary) << out;
}

void save_to_pgm(const TileInfoGrid& grid, const std::filesystem::path& path) {
  std::string out = fmt::format("P5\n{} {}\n{}\n", grid.tiles_wide, grid.tiles_high, 8);
  out.reserve(out.size() + grid.elements.size());
  // With a maximum value below 256, binary PGM takes one raw byte per pixel.
  for (const auto& info : grid.elements) out += static_cast<char>(info.quality);
  std::ofstream(path, std::ios::binary) << out;
}

}  // namespace internal

std::optional<std::pair<std::uint32_t, std::uint32_t>> tile_coordinates(const FrameFormat& format, std::size_t index) {
  const std::uint32_t wide = format.tiles_wide();
  const std::uint32_t high = format.tiles_high();
  // Widened first, as the product of two 32-bit counts can exceed 32 bits.
  const std::uint64_t count = static_cast<std::uint64_t>(wide) * high;
  // Must come before the bound check below, where count - 1 would wrap for zero, and before the
  // division by `wide`.
  if (count == 0) {
    throw std::invalid_argument(fmt::format(
        "Expected non-zero tile counts, is the frame format valid?: tile x coord: {}, tile y cord: {}, frame format: {}",
        wide, high, format.debug()));
  }
  if (index > count - 1) return std::nullopt;
  const auto index32 = static_cast<std::uint32_t>(index);
  // On a grid 10 tiles wide, index 23 is column 3, row 2.
  return std::pair{index32 % wide, index32 / wide};
}

}  // namespace sorvik_codec::frame::frame_grid
