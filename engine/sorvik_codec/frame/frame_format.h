// The geometry of a BGRA pixel buffer (FrameFormat) and one owned image (Frame). Tiles are 64×64
// pixels; an aligned buffer is padded to whole tiles in both directions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sorvik_codec::frame {

inline constexpr std::uint64_t kTileSide = 64;
inline constexpr std::uint64_t kBytesPerPixel = 4;

// Tiles needed to cover `pixels`: computed in double and saturated to 32 bits, as every grid of
// the codec counts them.
std::uint32_t tiles_for(std::uint64_t pixels);

struct FrameFormat {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t bytes_per_pixel = kBytesPerPixel;
  std::uint64_t bytes_per_row = 0;
  bool aligned = false;

  // Rows padded to a multiple of 256 bytes: ((width + 63) × 4) & ~0xFF, in 32-bit arithmetic.
  static std::uint64_t aligned_bytes_per_row(std::uint64_t width);
  // 4 bytes per pixel; rows aligned or of exactly width × 4 bytes.
  static FrameFormat bgra(std::uint64_t width, std::uint64_t height, bool aligned);

  // Rows the buffer holds: the height, rounded up to whole tiles (32-bit) when aligned.
  std::uint64_t buffer_rows() const;
  std::uint64_t total_size() const { return buffer_rows() * bytes_per_row; }
  std::uint32_t tiles_wide() const { return tiles_for(width); }
  std::uint32_t tiles_high() const { return tiles_for(height); }

  // "{}x{} bpp:{} bpr:{} total size:{}"
  std::string to_string() const;
  // FrameFormat { width: .., height: .., bytes_per_pixel: .., bytes_per_row: .., aligned: .. }
  std::string debug() const;

  friend bool operator==(const FrameFormat&, const FrameFormat&) = default;
};

struct Frame {
  std::vector<std::uint8_t> data;  // format.total_size() bytes
  FrameFormat format;

  // Aligned, zero-filled.
  static Frame create(std::uint64_t width, std::uint64_t height);
  static Frame with_format(const FrameFormat& format);
};

}  // namespace sorvik_codec::frame
