/*
 * Works out tile counts, row strides and buffer sizes, and allocates zeroed frames from them.
 * Stride times buffer rows is the size that Frame allocates, so both must round up to the same
 * 64-pixel tile.
 */
#include "sorvik_codec/frame/frame_format.h"

#include <fmt/core.h>

#include <cmath>
#include <limits>

namespace sorvik_codec::frame {

std::uint32_t tiles_for(std::uint64_t pixels) {
  // The factor is 1/64, exact in binary, so 64 pixels give 1 tile and 65 give 2.
  const double tiles = std::ceil(static_cast<double>(pixels) * 0.015625);
  if (!(tiles > 0)) return 0;
  // Converting a double beyond the 32-bit range would be undefined, hence the clamp first.
  if (tiles >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(tiles);
}

std::uint64_t FrameFormat::aligned_bytes_per_row(std::uint64_t width) {
  const auto padded = static_cast<std::uint32_t>(width) + 63u;
  // Width 100 gives 163 × 4 = 652, masked to 512 bytes, or 128 pixels.
  return (padded * 4u) & ~0xFFu;
}

FrameFormat FrameFormat::bgra(std::uint64_t width, std::uint64_t height, bool aligned) {
  return FrameFormat{width, height, kBytesPerPixel,
                     aligned ? aligned_bytes_per_row(width) : width * kBytesPerPixel, aligned};
}

std::uint64_t FrameFormat::buffer_rows() const {
  if (!aligned) return height;
  // Height 1080 becomes 1088, which is 17 tiles.
  return (static_cast<std::uint32_t>(height) + 63u) & ~63u;
}

std::string FrameFormat::to_string() const {
  return fmt::format("{}x{} bpp:{} bpr:{} total size:{}", width, height, bytes_per_pixel, bytes_per_row,
                     total_size());
}

std::string FrameFormat::debug() const {
  return fmt::format("FrameFormat {{ width: {}, height: {}, bytes_per_pixel: {}, bytes_per_row: {}, aligned: {} }}",
                     width, height, bytes_per_pixel, bytes_per_row, aligned);
}

Frame Frame::create(std::uint64_t width, std::uint64_t height) {
  return with_format(FrameFormat::bgra(width, height, true));
}

Frame Frame::with_format(const FrameFormat& format) {
  return Frame{std::vector<std::uint8_t>(format.total_size(), 0), format};
}

}  // namespace sorvik_codec::frame
