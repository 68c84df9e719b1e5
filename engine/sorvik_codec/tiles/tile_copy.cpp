/*
 * Copies one tile area between two frame buffers in four stages: reject positions outside either
 * frame, clip the area to both, turn the positions into byte offsets, and copy row by row. With an
 * overlay the pixels pass through a packed temporary buffer, where the drawing happens, before
 * they reach the destination. A tile that lies outside is logged and dropped, whereas a row that
 * is cut short ends the process, so callers must pass strides and sizes that agree.
 */
#include "sorvik_codec/tiles/tile_copy.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "sorvik_codec/fatal.h"
#include "sorvik_utils/log.h"

namespace sorvik_codec::tiles::tile {

namespace {

constexpr std::string_view kTileCopyTarget = "sorvik_codec::tiles::tile";

// Rounds up to whole tiles: 1080 becomes 1143 / 64 × 64 = 1088, and 1088 stays as it is.
std::uint64_t effective(std::uint64_t v, bool aligned) { return aligned ? (v + 63) / 64 * 64 : v; }

// Rows of `columns` × 4 bytes from `from` (stride `from_stride`) to `to` (stride `to_stride`),
// while both have bytes left.
void copy_rows(std::span<const std::uint8_t> from, std::uint64_t from_stride, std::span<std::uint8_t> to,
               std::uint64_t to_stride, std::uint64_t rows, std::uint64_t columns) {
  if (from_stride == 0 || to_stride == 0) fatal(kTileCopyTarget, "chunk size must be non-zero");
  const std::uint64_t width = columns * 4;
  for (std::uint64_t r = 0; r < rows; ++r) {
    const std::uint64_t f = r * from_stride, t = r * to_stride;
    // A buffer that ends exactly between rows, or before a later row starts, stops the copy
    // quietly; rows already copied stay. This test also keeps the subtractions below from
    // wrapping.
    if (f >= from.size() || t >= to.size()) return;
    if (from.size() - f < width || to.size() - t < width) {
      fatal(kTileCopyTarget, "range end index out of range for slice while copying a tile row");
    }
    std::memcpy(to.data() + t, from.data() + f, width);
  }
}

}  // namespace

void copy_between_buffers(std::uint8_t src_column, std::uint8_t src_row, std::span<const std::uint8_t> src,
                          const frame::FrameFormat& src_format, std::uint8_t dst_column, std::uint8_t dst_row,
                          std::span<std::uint8_t> dst, const frame::FrameFormat& dst_format,
                          const std::optional<debug_tile_util::DebugOverlayRequest>& overlay) {
  const std::uint64_t src_w = effective(src_format.width, src_format.aligned);
  const std::uint64_t src_h = effective(src_format.height, src_format.aligned);
  const std::uint64_t dst_w = effective(dst_format.width, dst_format.aligned);
  const std::uint64_t dst_h = effective(dst_format.height, dst_format.aligned);
  const std::uint64_t sx = std::uint64_t{src_column} * 64, sy = std::uint64_t{src_row} * 64;
  const std::uint64_t dx = std::uint64_t{dst_column} * 64, dy = std::uint64_t{dst_row} * 64;
  // Beyond this point `src_w - sx` and `src_h - sy` cannot wrap. A tile starting exactly on the
  // edge passes and is clipped to zero rows or columns.
  if (sx > src_w || sy > src_h) {
    sorvik_utils::log::warn(kTileCopyTarget, "Src tile at ({}, {}) is outside of FrameFormat: {}", src_column, src_row,
                            src_format.debug());
    return;
  }
  if (dx > dst_w || dy > dst_h) {
    sorvik_utils::log::warn(kTileCopyTarget, "Dest tile at ({}, {}) is outside of FrameFormat: {}", dst_column, dst_row,
                            dst_format.debug());
    return;
  }
  // For an unaligned height of 1080, tile row 16 starts at 1024 and keeps 56 rows; an aligned
  // frame counts 1088 and keeps all 64.
  const std::uint64_t rows = std::min({std::uint64_t{64}, src_h - sy, dst_h - dy});
  const std::uint64_t columns = std::min({std::uint64_t{64}, src_w - sx, dst_w - dx});

  // Both offsets count 4 bytes per pixel, whatever the format says.
  const std::uint64_t src_start = std::uint64_t{src_column} * 256 + sy * src_format.bytes_per_row;
  if (src.size() < src_start) {
    sorvik_utils::log::error(kTileCopyTarget, "src_start ({}) is out of bounds of src_data with length {}", src_start,
                             src.size());
    return;
  }
  // Column 2, row 1 with 7,680 bytes per row starts at 512 + 64 × 7,680 = 492,032.
  const std::uint64_t dst_start = std::uint64_t{dst_column} * 256 + dy * dst_format.bytes_per_row;
  // An offset equal to the length is let through; the remaining span is empty and copy_rows stops
  // at its first row.
  if (dst.size() < dst_start) {
    sorvik_utils::log::warn(kTileCopyTarget, "Trying to copy tile at {}x{} ({}) to {}x{} ({}) is out of bounds, dropping tile...",
                            src_column, src_row, src_format.debug(), dst_column, dst_row, dst_format.debug());
    return;
  }
  const auto from = src.subspan(src_start);
  const auto to = dst.subspan(dst_start);
  if (!overlay) {
    copy_rows(from, src_format.bytes_per_row, to, dst_format.bytes_per_row, rows, columns);
    return;
  }
  // The overlay draws on a packed region, so the copied rows are gathered first.
  std::vector<std::uint8_t> packed(rows * columns * 4);
  const std::uint64_t packed_stride = columns * 4;
  // Without this return a width of zero would reach copy_rows as a zero stride, which is fatal
  // there.
  if (packed_stride == 0) return;  // nothing to draw on and nothing to copy
  copy_rows(from, src_format.bytes_per_row, packed, packed_stride, rows, columns);
  // The buffer is moved in and the drawn one comes back in its place, still read with the packed
  // stride below.
  packed = debug_tile_util::draw_debug_layer_with_vec(overlay->label, overlay->colour, std::move(packed),
                                                      static_cast<std::uint32_t>(columns),
                                                      static_cast<std::uint32_t>(rows), overlay->config);
  copy_rows(packed, packed_stride, to, dst_format.bytes_per_row, rows, columns);
}

}  // namespace sorvik_codec::tiles::tile
