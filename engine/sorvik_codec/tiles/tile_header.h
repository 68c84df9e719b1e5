// The 8-byte tile header at the front of every compressed tile: byte 0 holds eof (bit 7), chroma
// subsampling (bit 6) and the scale factor (bits 3–0); then the tile column, the tile row, the
// quality level and the frame id (u32 little-endian).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "sorvik_codec/tiles/config.h"

namespace sorvik_codec::tiles::tile {

inline constexpr std::size_t kHeaderSize = 8;

// Received bytes too short to hold a header.
struct HeaderTooShort {
  std::size_t length;
  // "buffer is not big enough to hold complete compressed TileHeader"
  std::string to_string() const;
};

struct TileHeader {
  std::uint8_t x = 0;
  std::uint8_t y = 0;
  config::QualityLevel qfactor = config::QualityLevel::LowestDuplicate;
  config::Scale scale = config::scale::One{};
  bool chroma_subsampled = false;
  std::uint32_t generation_id = 0;
  bool eof = false;

  // Writes the 8-byte form; a shorter buffer is a programming error that ends the process.
  void compress(std::span<std::uint8_t> out) const;
  // Low nibble 0 reads as `One`, 1/2/4/8 as those scales, anything else as `NonBy2`; a quality
  // byte above 6 as `Highest`.
  static std::expected<TileHeader, HeaderTooShort> decompress(std::span<const std::uint8_t> in);

  // The coding choices of a fused step, everything else kept.
  TileHeader with(const config::FusedSettings& settings) const;

  friend bool operator==(const TileHeader&, const TileHeader&) = default;
};

}  // namespace sorvik_codec::tiles::tile
