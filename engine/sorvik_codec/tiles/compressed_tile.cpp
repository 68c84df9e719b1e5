/*
 * Turns the bytes of one compressed tile into BGRA pixels. decompress reads the header, expands
 * the FastLZ block into one buffer, decodes the Y, Co and Cg planes from it in that order,
 * converts them to BGRA and enlarges a shrunk tile at the end. Damage in the received bytes comes
 * back as a DecodeError, while an unusable quantisation table ends the process through fatal.
 * Copies of a tile share one constant byte vector, so decoding leaves the input untouched.
 */
#include "sorvik_codec/tiles/compressed_tile.h"

#include <fmt/format.h>

#include "sorvik_codec/fastlz/fastlz.h"
#include "sorvik_codec/fatal.h"
#include "sorvik_codec/primitives/qx_primitives.h"
#include "sorvik_codec/tiles/plane.h"
#include "sorvik_codec/tiles/tile.h"

namespace sorvik_codec::tiles::tile {

std::string_view text(DecodeError error) {
  switch (error) {
    case DecodeError::TooShort: return "compressed tile is shorter than its 8-byte header";
    case DecodeError::UnsupportedScale: return "compressed tile has a scale that is not a power of two";
    case DecodeError::DamagedBlock: return "compressed tile's FastLZ block is damaged";
    case DecodeError::PlanesTruncated: return "compressed tile's planes need more bytes than were decompressed";
  }
  return "";
}

}  // namespace sorvik_codec::tiles::tile

namespace sorvik_codec::tiles::compressed_tile {

using tile::DecodeError;
using tile::TileHeader;

CompressedTile CompressedTile::copy_of(std::span<const std::uint8_t> bytes) {
  return CompressedTile(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

CompressedTile::CompressedTile(std::vector<std::uint8_t> bytes)
    : data_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))) {}

std::expected<TileHeader, tile::HeaderTooShort> CompressedTile::decompress_header() const {
  return TileHeader::decompress(*data_);
}

// Reads the header bytes directly, so it makes its own length check first. With d[1] = 2, d[2] = 5
// and d[3] = 9 the quality is limited to 6 and the id is 0x060205.
std::expected<std::uint32_t, tile::HeaderTooShort> CompressedTile::message_id() const {
  const auto& d = *data_;
  if (d.size() < tile::kHeaderSize) return std::unexpected(tile::HeaderTooShort{d.size()});
  return (static_cast<std::uint32_t>(std::min<std::uint8_t>(d[3], 6)) << 16) |
         (static_cast<std::uint32_t>(d[1]) << 8) | d[2];
}

std::string CompressedTile::debug() const { return fmt::format("CompressedTile {{ data: [{}] }}", fmt::join(*data_, ", ")); }

template <typename State>
std::expected<tile::Tile, DecodeError> CompressedTile::decompress(const qtables::Qtable<State>& tables) const {
  // These two checks must stay ahead of the rest: the subspan below needs at least 8 bytes, and
  // coded_side ends the process on a NonBy2 of 0, which received bytes must not be able to cause.
  const auto header = decompress_header();
  if (!header) return std::unexpected(DecodeError::TooShort);
  if (!config::is_power_of_two(header->scale)) return std::unexpected(DecodeError::UnsupportedScale);

  // Zeros after the decompressed bytes stand for what the bit reader supplies past its input, so
  // the count of bytes each plane consumed can pass what is there; the one byte beyond the limit
  // keeps that visible for a full 15,360 bytes.
  std::vector<std::uint8_t> planes(tile::kMaxDecompressedSize + 1);
  const auto n = fastlz::decompress(bytes().subspan(tile::kHeaderSize),
                                    std::span(planes).first(tile::kMaxDecompressedSize));
  if (!n) return std::unexpected(DecodeError::DamagedBlock);

  // Scale Two gives a side of 32, and subsampled chroma planes are then 16 × 16.
  const std::uint32_t side = config::coded_side(header->scale);
  const std::uint32_t chroma_side = header->chroma_subsampled ? side >> 1 : side;
  const auto quality = static_cast<std::uint8_t>(header->qfactor);
  const auto steps = [&](bool chroma) {
    const auto t = tables.inverse_table(quality, chroma);
    if (!t) fatal("sorvik_codec::tiles::compressed_tile", t.error().to_string());
    // A span of fixed extent 64 has undefined behaviour over a shorter range, so the size is
    // tested first; of a longer table the first 64 steps are used.
    if (t->size() < 64) fatal("sorvik_codec::tiles::compressed_tile", "quantisation table with fewer than 64 steps");
    return std::span<const std::int16_t, 64>(t->data(), 64);
  };
  plane::Plane y(side, side), co(chroma_side, chroma_side), cg(chroma_side, chroma_side);
  // Offset of the next plane in the buffer. The stream carries no plane lengths, so where Co
  // starts is known only once Y has been decoded, and the loop order has to match the stream.
  std::size_t at = 0;
  for (const auto& [p, luma] : {std::pair{&y, true}, std::pair{&co, false}, std::pair{&cg, false}}) {
    const std::size_t left = *n - at;
    const std::size_t used = p->transform_inverse_dct(steps(!luma), std::span(planes).subspan(at), luma);
    // Testing before advancing keeps at no greater than *n, so left cannot wrap below zero. With
    // 1000 bytes, Y using 700 leaves 300; if Co then uses 350, the tile is refused.
    if (used > left) return std::unexpected(DecodeError::PlanesTruncated);
    at += used;
  }

  tile::Tile out;
  out.header = *header;
  out.block_size = static_cast<std::uint8_t>(side);
  out.pixel_format = tile::PixelFormat::Bgra;
  const std::size_t count = static_cast<std::size_t>(side) * side;
  // count is the number of output pixels in both branches, 1024 for a side of 32, even when the
  // chroma planes hold a quarter as many samples.
  if (header->chroma_subsampled) {
    QXYCoCgToBgraConversionUpsample(y.data().data(), co.data().data(), cg.data().data(), out.pixels.data(), count, side);
  } else {
    QXYCoCgToBgraConversion(y.data().data(), co.data().data(), cg.data().data(), out.pixels.data(), count);
  }
  if (!std::holds_alternative<config::scale::One>(header->scale)) out.scale_up(header->scale);
  return out;
}

// The template's body is in this source file, so other sources can link only against the table
// states instantiated here; a new state needs its own line.
template std::expected<tile::Tile, DecodeError> CompressedTile::decompress(
    const qtables::Qtable<qtables::JustInverse>&) const;
template std::expected<tile::Tile, DecodeError> CompressedTile::decompress(
    const qtables::Qtable<qtables::BothInvForward>&) const;

}  // namespace sorvik_codec::tiles::compressed_tile
