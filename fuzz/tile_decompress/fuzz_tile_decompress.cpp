/*
 * Feeds the whole input to the tile decoder as one compressed tile, and checks when its header and
 * message id can be read and what shape a decoded tile has.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "../require.h"
#include "sorvik_codec/qtables/qtables.h"
#include "sorvik_codec/tiles/compressed_tile.h"
#include "sorvik_codec/tiles/tile.h"

using sorvik_fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using sorvik_codec::tiles::compressed_tile::CompressedTile;
  static const auto tables = sorvik_codec::qtables::Qtable<sorvik_codec::qtables::JustInverse>::builtin();
  const auto tile = CompressedTile::copy_of(std::span(data, size));
  const auto header = tile.decompress_header();
  // The equality also demands success: any 8 bytes must give a header, whatever they hold.
  require(header.has_value() == (size >= 8), "a header is read from 8 bytes or more");
  require(tile.message_id().has_value() == (size >= 8), "a message id is read from 8 bytes or more");
  const auto decoded = tile.decompress(tables);
  // Past the header a tile may fail to decode, so a refusal here is a normal end.
  if (!decoded) return 0;
  require(decoded->block_size == 64, "a decoded tile is a full tile");
  // Four bytes for each of 64 × 64 pixels: 4,096 × 4 = 16,384.
  require(decoded->pixels.size() == 64 * 64 * 4, "a decoded tile holds 16,384 bytes");
  require(decoded->header == *header, "a decoded tile carries its header");
  return 0;
}
