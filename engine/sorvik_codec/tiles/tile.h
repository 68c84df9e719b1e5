// A 64×64 tile's BGRA pixels with the header that places it, its coding into a compressed tile and
// its paste into a frame buffer. A plain value, owned by one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "sorvik_codec/frame/frame_format.h"
#include "sorvik_codec/qtables/qtables.h"
#include "sorvik_codec/tiles/compressed_tile.h"
#include "sorvik_codec/tiles/debug_tile_util.h"
#include "sorvik_codec/tiles/tile_header.h"

namespace sorvik_codec::tiles::tile {

inline constexpr std::size_t kTilePixelBytes = 64 * 64 * 4;

enum class PixelFormat : std::uint8_t { Bgra = 0, Ycocg = 1 };

enum class EncodeError {
  UnsupportedScale,  // a NonBy2 scale: the scalers cannot make its side
};

std::string_view text(EncodeError error);

struct Tile {
  // 64 rows of 256 bytes at full size; after a scale-down the first block_size² pixels, packed.
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(kTilePixelBytes);
  TileHeader header;
  std::uint8_t block_size = 64;
  PixelFormat pixel_format = PixelFormat::Bgra;
  std::uint8_t further = 8;  // held by every tile, read by nothing

  // The first min(length, 16,384) bytes, the rest zero.
  static Tile new_from_slice(const TileHeader& header, PixelFormat format, std::uint8_t further,
                             std::uint8_t block_size, std::span<const std::uint8_t> pixels);

  std::expected<compressed_tile::CompressedTile, EncodeError> compress(
      const qtables::Qtable<qtables::BothInvForward>& tables) const {
    return compress_with_header(header, tables);
  }

  // Codes by the scale, quality and subsampling of `coding` and writes this tile's own header.
  // When the bitstreams or the compressed form would pass 13,320 bytes, the tile is coded again
  // at the next coarser fused step (the first that shrinks more, or as much at a lower level) and
  // the written header carries that step's choices; `Quad` always fits.
  std::expected<compressed_tile::CompressedTile, EncodeError> compress_with_header(
      const TileHeader& coding, const qtables::Qtable<qtables::BothInvForward>& tables) const;

  // Copies the tile to its header's position in `frame`; the overlay is drawn only under the
  // codec-tiles bit.
  void paste(std::span<std::uint8_t> frame, const frame::FrameFormat& format,
             debug_tile_util::DebugOverlayConfig overlay) const;

  // In place, through a zeroed scratch tile; a NonBy2 of 0 ends the process.
  void scale_down(const config::Scale& scale);
  void scale_up(const config::Scale& scale);
  void scale_down_into_slice(const config::Scale& scale, std::span<std::uint8_t, kTilePixelBytes> out) const;
  void scale_up_into_slice(const config::Scale& scale, std::span<std::uint8_t, kTilePixelBytes> out) const;
};

}  // namespace sorvik_codec::tiles::tile
