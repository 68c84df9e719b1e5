/*
 * Moves a tile's pixels between three forms: raw bytes received from a caller, the 64×64 area of a
 * frame, and a smaller or larger square made by the scalers. The in-place scalers run the slice
 * versions into a scratch buffer and then swap it in, keeping `block_size` in step with the
 * pixels. Pasting does not look at `block_size`, so a reduced tile has to be scaled up again
 * first.
 */
#include "sorvik_codec/tiles/tile.h"

#include <algorithm>
#include <cstring>

#include "sorvik_codec/primitives/qx_primitives.h"
#include "sorvik_codec/tiles/tile_copy.h"

namespace sorvik_codec::tiles::tile {

std::string_view text(EncodeError error) {
  switch (error) {
    case EncodeError::UnsupportedScale: return "tiles with a scale that is not a power of two cannot be coded";
  }
  return "";
}

Tile Tile::new_from_slice(const TileHeader& header, PixelFormat format, std::uint8_t further,
                          std::uint8_t block_size, std::span<const std::uint8_t> pixels) {
  Tile t;
  t.header = header;
  t.pixel_format = format;
  t.further = further;
  t.block_size = block_size;
  // The buffer starts zeroed at full size, so a short input leaves zeros behind it and a long one
  // is cut off.
  std::memcpy(t.pixels.data(), pixels.data(), std::min(pixels.size(), kTilePixelBytes));
  return t;
}

void Tile::paste(std::span<std::uint8_t> frame, const frame::FrameFormat& format,
                 debug_tile_util::DebugOverlayConfig overlay) const {
  // Describes the tile as a small frame with rows of 64 × 4 = 256 bytes, so the general buffer
  // copy can be used with source tile (0, 0).
  static const frame::FrameFormat tile_format{64, 64, 4, 256, false};
  std::optional<debug_tile_util::DebugOverlayRequest> request;
  if (overlay.has(debug_tile_util::DebugOverlayConfig::kCodecTiles)) {
    request = debug_tile_util::DebugOverlayRequest{overlay, header.generation_id, debug_tile_util::kCodecTileColour};
  }
  copy_between_buffers(0, 0, pixels, tile_format, header.x, header.y, frame, format, request);
}

void Tile::scale_down_into_slice(const config::Scale& scale, std::span<std::uint8_t, kTilePixelBytes> out) const {
  const std::uint8_t k = config::factor(scale);
  (void)config::coded_side(scale);  // a factor of 0 ends here
  // The reduced square covers only the front of the buffer: side 64 at factor 2 leaves 32 × 32 × 4
  // = 4,096 bytes of pixels, and the rest must not show old data.
  std::fill(out.begin(), out.end(), 0);
  QXScaleDownBlock(pixels.data(), block_size, k, out.data());
}

void Tile::scale_up_into_slice(const config::Scale& scale, std::span<std::uint8_t, kTilePixelBytes> out) const {
  std::fill(out.begin(), out.end(), 0);
  QXScaleUpBlock(pixels.data(), block_size, config::factor(scale), out.data());
}

void Tile::scale_down(const config::Scale& scale) {
  // A separate buffer is required because the slice version clears its output before it reads
  // `pixels`.
  std::vector<std::uint8_t> scratch(kTilePixelBytes);
  scale_down_into_slice(scale, std::span<std::uint8_t, kTilePixelBytes>(scratch));
  pixels = std::move(scratch);
  // Updated last, as the scaler above needs the old side; 64 at factor 2 becomes 32.
  block_size = static_cast<std::uint8_t>(block_size / config::factor(scale));
}

void Tile::scale_up(const config::Scale& scale) {
  std::vector<std::uint8_t> scratch(kTilePixelBytes);
  scale_up_into_slice(scale, std::span<std::uint8_t, kTilePixelBytes>(scratch));
  pixels = std::move(scratch);
  block_size = static_cast<std::uint8_t>(block_size * config::factor(scale));
}

}  // namespace sorvik_codec::tiles::tile
