/*
 * Converts a tile header to and from its 8-byte form and derives a header with other coding
 * choices. Writing touches just the first eight bytes of the buffer, so a payload placed behind
 * them beforehand survives. A short buffer is fatal when writing but an ordinary error value when
 * reading, because the bytes being read are received data.
 */
#include "sorvik_codec/tiles/tile_header.h"

#include "sorvik_codec/fatal.h"

namespace sorvik_codec::tiles::tile {

namespace {

// Nibbles 0 and 1 both give `One`, so the two cannot be told apart after reading; 3 gives
// NonBy2{3}.
config::Scale scale_from_nibble(std::uint8_t h) {
  switch (h) {
    case 0:
    case 1: return config::scale::One{};
    case 2: return config::scale::Two{};
    case 4: return config::scale::Four{};
    case 8: return config::scale::Eight{};
    default: return config::scale::NonBy2{h};
  }
}

}  // namespace

std::string HeaderTooShort::to_string() const {
  return "buffer is not big enough to hold complete compressed TileHeader";
}

void TileHeader::compress(std::span<std::uint8_t> out) const {
  if (out.size() < kHeaderSize) {
    fatal("sorvik_codec::tiles::tile", "buffer is not big enough to hold compressed TileHeader");
  }
  // A last tile with subsampled chroma at factor 2 gives 0x80 | 0x40 | 0x02 = 0xC2. The mask keeps
  // the factor out of the flag bits.
  out[0] = static_cast<std::uint8_t>((eof ? 0x80 : 0) | (chroma_subsampled ? 0x40 : 0) | (config::factor(scale) & 0x0F));
  out[1] = x;
  out[2] = y;
  out[3] = static_cast<std::uint8_t>(qfactor);
  // Low byte first: 0x01020304 is written as 04 03 02 01.
  for (std::size_t i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(generation_id >> (8 * i));
}

std::expected<TileHeader, HeaderTooShort> TileHeader::decompress(std::span<const std::uint8_t> in) {
  if (in.size() < kHeaderSize) return std::unexpected(HeaderTooShort{in.size()});
  TileHeader h;
  h.eof = (in[0] & 0x80) != 0;
  h.chroma_subsampled = (in[0] & 0x40) != 0;
  h.scale = scale_from_nibble(in[0] & 0x0F);
  h.x = in[1];
  h.y = in[2];
  h.qfactor = config::quality_from_byte(in[3]);
  // Each byte is widened to unsigned before the shift; otherwise a top byte of 0x80 or more would
  // be shifted into the sign bit of an int.
  h.generation_id = static_cast<std::uint32_t>(in[4]) | (static_cast<std::uint32_t>(in[5]) << 8) |
                    (static_cast<std::uint32_t>(in[6]) << 16) | (static_cast<std::uint32_t>(in[7]) << 24);
  return h;
}

TileHeader TileHeader::with(const config::FusedSettings& settings) const {
  TileHeader h = *this;
  h.scale = settings.scale;
  h.qfactor = settings.quality;
  h.chroma_subsampled = settings.chroma_subsampled;
  return h;
}

}  // namespace sorvik_codec::tiles::tile
