/*
 * Checks the copying of 64×64 tiles with four-byte pixels into a frame buffer. Tile::paste places
 * a tile by the column and row in its header, counted in tiles, while copy_between_buffers takes
 * both positions and both formats explicitly. Frames start zeroed, so a byte that is not zero was
 * written by the copy; a rejected copy is recognised by an unchanged frame and one captured log
 * line.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sorvik_codec/frame/frame_format.h"
#include "sorvik_codec/tiles/tile.h"
#include "sorvik_codec/tiles/tile_copy.h"
#include "sorvik_utils/log.h"

namespace {

using sorvik_codec::frame::FrameFormat;
using sorvik_codec::tiles::debug_tile_util::DebugOverlayConfig;
using sorvik_codec::tiles::tile::copy_between_buffers;
using sorvik_codec::tiles::tile::Tile;
using Bytes = std::vector<std::uint8_t>;

Tile numbered_tile(std::uint8_t column, std::uint8_t row) {
  Tile t;
  t.header.x = column;
  t.header.y = row;
  // Values run from 1 to 251 and are never 0, so untouched frame bytes stand out. As 251 does not
  // divide the 256-byte row, each row starts 5 steps further on in the cycle, and a copy from a
  // neighbouring row would be noticed.
  for (std::size_t i = 0; i < t.pixels.size(); ++i) t.pixels[i] = static_cast<std::uint8_t>(1 + i % 251);
  return t;
}

// Columns of the tile's first row that reached the frame.
std::size_t copied_columns(const Bytes& frame, const FrameFormat& f, std::size_t x0) {
  std::size_t n = 0;
  while (x0 + n < f.bytes_per_row / 4 && frame[(x0 + n) * 4] != 0) ++n;
  return n;
}

TEST(TilePaste, ClipsToTheFrameOrItsTiles) {
  struct Case {
    const char* name;
    bool aligned;
    std::size_t columns;
  };
  // Tile column 30 starts at pixel 1920: a width of 1940 leaves 20 columns, while alignment widens
  // the frame to 31 × 64 = 1984 and the tile fits whole.
  for (const auto& c : {Case{"unaligned", false, 20}, Case{"aligned, 1,984 wide", true, 64}}) {
    const FrameFormat f = FrameFormat::bgra(1940, 64, c.aligned);
    Bytes frame(f.total_size(), 0);
    const Tile t = numbered_tile(30, 0);
    t.paste(frame, f, DebugOverlayConfig{});
    EXPECT_EQ(copied_columns(frame, f, 1920), c.columns) << c.name;
    for (std::size_t row = 0; row < 64; ++row) {
      for (std::size_t b = 0; b < c.columns * 4; ++b) {
        ASSERT_EQ(frame[row * f.bytes_per_row + 1920 * 4 + b], t.pixels[row * 256 + b]) << c.name << " " << row;
      }
    }
  }
}

TEST(TilePaste, OutsideEitherFrameCopiesNothing) {
  sorvik_utils::log::ScopedCapture capture;
  const FrameFormat f = FrameFormat::bgra(200, 100, false);
  Bytes frame(f.total_size(), 0);
  // Tile row 3 starts at pixel row 192, below a frame that is 100 rows high.
  numbered_tile(0, 3).paste(frame, f, DebugOverlayConfig{});
  EXPECT_EQ(frame, Bytes(f.total_size(), 0));
  EXPECT_EQ(capture.count("Dest tile at (0, 3) is outside of FrameFormat: " + f.debug()), 1u);

  const FrameFormat tile_format{64, 64, 4, 256, false};
  const Bytes src(16384, 7);
  copy_between_buffers(2, 0, src, tile_format, 0, 0, frame, f, std::nullopt);
  EXPECT_EQ(capture.count("Src tile at (2, 0) is outside of FrameFormat: " + tile_format.debug()), 1u);
  // The format claims two tile rows, so the position itself is accepted; tile (0, 1) starts at
  // byte 64 × 256 = 16384, past the 100 bytes supplied.
  copy_between_buffers(0, 1, Bytes(100, 7), FrameFormat{64, 128, 4, 256, false}, 0, 0, frame, f, std::nullopt);
  EXPECT_EQ(capture.count("src_start (16384) is out of bounds of src_data with length 100"), 1u);
  Bytes short_frame(1000, 0);
  // Tile row 1 lies within the format but starts at least 64 × 800 = 51,200 bytes in, while this
  // buffer holds 1,000.
  copy_between_buffers(0, 0, src, tile_format, 0, 1, short_frame, f, std::nullopt);
  EXPECT_EQ(capture.count("Trying to copy tile at 0x0 (" + tile_format.debug() + ") to 0x1 (" + f.debug() +
                          ") is out of bounds, dropping tile..."),
            1u);
  EXPECT_EQ(frame, Bytes(f.total_size(), 0));
  EXPECT_EQ(short_frame, Bytes(1000, 0));
}

TEST(TilePaste, OverlayOnlyUnderTheCodecTilesBit) {
  const FrameFormat f = FrameFormat::bgra(128, 64, false);
  const Tile t = numbered_tile(1, 0);
  Bytes plain(f.total_size(), 0);
  t.paste(plain, f, DebugOverlayConfig{});
  for (const std::uint8_t flags : {std::uint8_t{1}, std::uint8_t{4}, std::uint8_t{8}}) {
    Bytes frame(f.total_size(), 0);
    t.paste(frame, f, DebugOverlayConfig{flags});
    EXPECT_EQ(frame, plain) << int(flags);
  }
  Bytes marked(f.total_size(), 0);
  t.paste(marked, f, DebugOverlayConfig{DebugOverlayConfig::kCodecTiles});
  // The dot at the tile's centre, in the tile's place; the rest as copied.
  const std::size_t centre = 32 * f.bytes_per_row + (64 + 32) * 4;
  EXPECT_NE(Bytes(marked.begin() + centre, marked.begin() + centre + 4), Bytes(plain.begin() + centre, plain.begin() + centre + 4));
  // The first 256 bytes are row 0 of the left-hand tile position, which this paste does not cover.
  EXPECT_EQ(Bytes(marked.begin(), marked.begin() + 256), Bytes(plain.begin(), plain.begin() + 256));
}

}  // namespace
