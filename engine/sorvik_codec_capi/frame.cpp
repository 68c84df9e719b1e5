// Frame formats, dirty-tile maps and the pixel-to-tile helper for C callers.
#include <cstdint>
#include <new>
#include <vector>

#include "sorvik_codec_capi/handles.h"
#include "sorvik_utils/log.h"

namespace log = sorvik_utils::log;
namespace frame_grid = sorvik_codec::frame::frame_grid;

namespace {
constexpr std::string_view kFrameTarget = "sorvik_codec_capi::frame";

// Builds the map in the order of the input, turning each nonzero flag into 1, so 7 and 1 mean the
// same. When either side is zero the cells stay empty and flags is never read.
frame_grid::FrameDiff grid_from_flags(std::uint32_t width_in_tiles, std::uint32_t height_in_tiles,
                                      const std::uint32_t* flags) {
  const std::uint32_t n = width_in_tiles * height_in_tiles;
  std::vector<std::uint8_t> cells;
  if (n != 0) {
    cells.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) cells[i] = flags[i] != 0 ? 1 : 0;
  }
  // The cells are moved in, so the map owns them and the caller's flags are no longer needed.
  return frame_grid::FrameDiff{std::move(cells), width_in_tiles, height_in_tiles, 0};
}
}  // namespace

namespace sorvik_codec_capi {

sorvik_codec::frame::FrameFormat to_engine(const FrameFormat& f) {
  return {f.width, f.height, f.bytes_per_pixel, f.bytes_per_row, f.aligned};
}

// Null flags give a map made from the dimensions alone, after a warning, whereas the C function
// taking the same arguments returns null.
frame_grid::FrameDiff frame_diff_from_flags(std::uint32_t width_in_tiles, std::uint32_t height_in_tiles,
                                            const std::uint32_t* flags) {
  if (flags == nullptr) {
    log::warn(kFrameTarget,
              "data pointer passed to qxcodec_frame_diff_new_from_tile_dimensions_with_data() is null! returning "
              "empty FrameDiff");
    return frame_grid::FrameDiff::new_from_tile_dimensions(width_in_tiles, height_in_tiles);
  }
  return grid_from_flags(width_in_tiles, height_in_tiles, flags);
}

}  // namespace sorvik_codec_capi

extern "C" SORVIK_EXPORT FrameFormat qxcodec_frame_format_new(size_t width, size_t height, bool aligned) {
  size_t bytes_per_row = width * 4;
  if (aligned) {
    // 32-bit signed arithmetic (wrapping), widened with its sign, as peers compute it.
    const auto padded = static_cast<std::uint32_t>(width) + 63u;
    // Clearing the low eight bits leaves a multiple of 256 bytes, one tile's width at 4 bytes per
    // pixel. For a width of 100, 163 × 4 = 652 becomes 512, room for two tiles; unaligned, the row
    // is 400. The width and height returned are the caller's, unpadded.
    const auto row = static_cast<std::int32_t>((padded * 4u) & ~0xFFu);
    bytes_per_row = static_cast<size_t>(static_cast<std::int64_t>(row));
  }
  return FrameFormat{width, height, 4, bytes_per_row, aligned};
}

// The caller owns the result and releases it with qxcodec_frame_diff_free().
extern "C" SORVIK_EXPORT FrameDiff* qxcodec_frame_diff_new_from_tile_dimensions(uint32_t width_in_tiles,
                                                                               uint32_t height_in_tiles) {
  return new FrameDiff{frame_grid::FrameDiff::new_from_tile_dimensions(width_in_tiles, height_in_tiles)};
}

extern "C" SORVIK_EXPORT FrameDiff* qxcodec_frame_diff_new_from_tile_dimensions_with_data(uint32_t width_in_tiles,
                                                                                         uint32_t height_in_tiles,
                                                                                         const uint32_t* flags) {
  if (flags == nullptr) {
    log::warn(kFrameTarget, "data pointer passed to qxcodec_frame_diff_new_from_tile_dimensions_with_data() is null!");
    return nullptr;
  }
  return new FrameDiff{grid_from_flags(width_in_tiles, height_in_tiles, flags)};
}

extern "C" SORVIK_EXPORT void qxcodec_frame_diff_free(FrameDiff* diff) {
  // Deleting null would be harmless; the check is there for the warning.
  if (diff == nullptr) {
    log::warn(kFrameTarget, "FrameDiff pointer passed to qxcodec_frame_diff_free() is null!");
    return;
  }
  delete diff;
}

// Shifting by six divides by 64 and rounds down, giving a tile index: pixel 63 is in tile 0, 64 in
// tile 1 and 130 in tile 2.
extern "C" SORVIK_EXPORT size_t qxcodec_pixel_to_tile_offset(size_t pixel) { return pixel >> 6; }
