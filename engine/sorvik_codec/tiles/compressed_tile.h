// The compressed tile as it travels: the 8-byte header, then one FastLZ level-1 block holding the
// Y, Co and Cg plane bitstreams back to back, with no lengths between them. The bytes are
// immutable and shared by reference count between copies, so any thread may hold one.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik_codec/qtables/qtables.h"
#include "sorvik_codec/tiles/tile_header.h"

namespace sorvik_codec::tiles::tile {

struct Tile;

// The sender's limit for the three bitstreams and for the whole compressed tile.
inline constexpr std::size_t kMaxCompressedSize = 13320;
// The receiver's limit for the decompressed bitstreams.
inline constexpr std::size_t kMaxDecompressedSize = 15360;

// Why received bytes are refused; none of them ends the process.
enum class DecodeError {
  TooShort,          // fewer than the 8 header bytes
  UnsupportedScale,  // a NonBy2 scale, which nothing in the system codes
  DamagedBlock,      // the FastLZ block does not decode into 15,360 bytes
  PlanesTruncated,   // the planes need more bytes than were decompressed
};

std::string_view text(DecodeError error);

}  // namespace sorvik_codec::tiles::tile

namespace sorvik_codec::tiles::compressed_tile {

class CompressedTile {
 public:
  // Copies the bytes.
  static CompressedTile copy_of(std::span<const std::uint8_t> bytes);
  explicit CompressedTile(std::vector<std::uint8_t> bytes);

  std::span<const std::uint8_t> bytes() const { return *data_; }

  std::expected<tile::TileHeader, tile::HeaderTooShort> decompress_header() const;
  // (min(quality byte, 6) << 16) | (column << 8) | row.
  std::expected<std::uint32_t, tile::HeaderTooShort> message_id() const;

  // Only the inverse tables are used; a missing quality level is a programming error that ends
  // the process. Reads nothing beyond the bytes, whatever they hold.
  template <typename State>
  std::expected<tile::Tile, tile::DecodeError> decompress(const qtables::Qtable<State>& tables) const;

  // "CompressedTile { data: [1, 2, …] }"
  std::string debug() const;

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> data_;
};

}  // namespace sorvik_codec::tiles::compressed_tile
