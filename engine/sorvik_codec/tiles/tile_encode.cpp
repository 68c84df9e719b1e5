// compress_with_header: scale, colour transform, the three plane bitstreams, FastLZ, and the step
// down to a coarser fused quality when a tile's detail does not fit the sender's limit.
#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/core.h>

#include "sorvik_codec/fastlz/fastlz.h"
#include "sorvik_codec/fatal.h"
#include "sorvik_codec/primitives/qx_primitives.h"
#include "sorvik_codec/tiles/plane.h"
#include "sorvik_codec/tiles/tile.h"

namespace sorvik_codec::tiles::tile {

namespace {

constexpr std::string_view kTileEncodeTarget = "sorvik_codec::tiles::tile";

template <typename T>
T table_or_die(qtables::Result<T> table) {
  if (!table) fatal(kTileEncodeTarget, table.error().to_string());
  return *table;
}

// The three bitstreams of `coding`'s choices, or nothing when they do not fit `out`.
std::optional<std::size_t> code_planes(const Tile& tile, const TileHeader& coding,
                                       const qtables::Qtable<qtables::BothInvForward>& tables,
                                       std::span<std::uint8_t> out) {
  const std::uint32_t side = config::coded_side(coding.scale);
  // Per-thread scratch: scale_down_into_slice writes all of it, so it needs no clearing here.
  thread_local std::array<std::uint8_t, kTilePixelBytes> scaled;
  std::span<const std::uint8_t> pixels = tile.pixels;
  if (!std::holds_alternative<config::scale::One>(coding.scale)) {
    tile.scale_down_into_slice(coding.scale, std::span<std::uint8_t, kTilePixelBytes>(scaled));
    pixels = scaled;
  }
  const std::size_t count = static_cast<std::size_t>(side) * side;
  const std::uint32_t chroma_side = coding.chroma_subsampled ? side / 2 : side;
  plane::Plane y(side, side), co(chroma_side, chroma_side), cg(chroma_side, chroma_side);
  if (coding.chroma_subsampled) {
    QXBgraToYCoCgConversionDownsample(pixels.data(), y.data().data(), co.data().data(), cg.data().data(), count, side);
  } else {
    QXBgraToYCoCgConversion(pixels.data(), y.data().data(), co.data().data(), cg.data().data(), count);
  }
  const auto quality = static_cast<std::uint8_t>(coding.qfactor);
  const auto luma = table_or_die(tables.forward_table(quality, false));
  const auto chroma = table_or_die(tables.forward_table(quality, true));
  std::size_t at = 0;
  for (const auto& [p, is_luma] : {std::pair{&y, true}, std::pair{&co, false}, std::pair{&cg, false}}) {
    const auto n = p->transform_dct(is_luma ? luma : chroma, out.subspan(at), is_luma);
    if (!n) {
      if (n.error() == plane::TransformError::DoesNotFit) return std::nullopt;
      fatal(kTileEncodeTarget, "quantisation table with fewer than 64 factors");
    }
    at += *n;
  }
  return at;
}

// The first fused step that shrinks more than `coding`, or as much at a lower level.
std::optional<config::FusedSettings> next_coarser(const TileHeader& coding) {
  const unsigned k = config::factor(coding.scale);
  for (const auto q : config::kFusedQualities) {
    const auto s = config::settings(q);
    const unsigned sk = config::factor(s.scale);
    if (sk > k || (sk == k && s.quality < coding.qfactor)) return s;
  }
  return std::nullopt;
}

}  // namespace

std::expected<compressed_tile::CompressedTile, EncodeError> Tile::compress_with_header(
    const TileHeader& coding, const qtables::Qtable<qtables::BothInvForward>& tables) const {
  if (!config::is_power_of_two(coding.scale)) return std::unexpected(EncodeError::UnsupportedScale);
  // Scratch reused by the thread and never cleared: each pass writes every byte it hands on, and
  // the tile keeps a copy of only the bytes written.
  thread_local std::array<std::uint8_t, kMaxCompressedSize> planes;
  thread_local std::array<std::uint8_t, kMaxCompressedSize> out;
  TileHeader current = coding;
  bool stepped = false;
  for (;;) {
    if (const auto length = code_planes(*this, current, tables, planes)) {
      const auto packed = fastlz::compress(std::span(planes).first(*length), std::span(out).subspan(kHeaderSize));
      if (packed) {
        const TileHeader written = stepped ? header.with({current.scale, current.qfactor, current.chroma_subsampled})
                                           : header;
        written.compress(out);
        return compressed_tile::CompressedTile(
            std::vector<std::uint8_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(kHeaderSize + *packed)));
      }
    }
    const auto next = next_coarser(current);
    if (!next) fatal(kTileEncodeTarget, fmt::format("a tile coded at scale {} does not fit {} bytes", config::factor(current.scale), kMaxCompressedSize));
    current = current.with(*next);
    stepped = true;
  }
}

}  // namespace sorvik_codec::tiles::tile
