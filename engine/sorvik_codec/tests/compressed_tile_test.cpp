/*
 * Sends 64×64 four-byte-pixel tiles through compression and back, checking the eight header bytes,
 * the 13,320-byte ceiling, the loss and the errors for damaged input. The helpers build a header
 * and pixel content of rising difficulty, round_trip runs both directions with the shared
 * quantisation tables, and psnr measures what was lost. Compression takes its settings from a
 * header, which may differ from the tile's own; decompression has just the bytes and the tables,
 * so the header written in front must describe how the planes were coded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "sorvik_codec/fastlz/fastlz.h"
#include "sorvik_codec/qtables/qtables.h"
#include "sorvik_codec/tests/qtables_support.h"
#include "sorvik_codec/tiles/compressed_tile.h"
#include "sorvik_codec/tiles/config.h"
#include "sorvik_codec/tiles/tile.h"

namespace {

namespace config = sorvik_codec::tiles::config;
namespace fastlz = sorvik_codec::fastlz;
using config::FusedQuality;
using config::QualityLevel;
using sorvik_codec::tiles::compressed_tile::CompressedTile;
using sorvik_codec::tiles::tile::DecodeError;
using sorvik_codec::tiles::tile::Tile;
using sorvik_codec::tiles::tile::TileHeader;
using Bytes = std::vector<std::uint8_t>;

using sorvik_codec::test::tables;

// The place and id are fixed odd values that later tests look for in the decoded header; the id's
// four bytes all differ, so a swapped byte order would show.
TileHeader header_for(FusedQuality q) {
  TileHeader h;
  h.x = 7;
  h.y = 9;
  h.generation_id = 0xA1B2C3D4;
  return h.with(config::settings(q));
}

// Replaces the tile's pixel buffer outright, so callers must pass 64 × 64 × 4 = 16,384 bytes.
Tile tile_of(const Bytes& pixels, FusedQuality q = FusedQuality::High) {
  Tile t;
  t.header = header_for(q);
  t.pixels = pixels;
  return t;
}

Bytes flat_pixels(std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  Bytes p;
  for (int i = 0; i < 4096; ++i) p.insert(p.end(), {b, g, r, 0xFF});
  return p;
}

Bytes noise_pixels(std::uint32_t seed) {
  // The standard fixes this generator's sequence, so a seed yields the same tile on each platform
  // and the measured floors stay comparable. Alpha bytes are set to 0xFF without a draw.
  std::mt19937 rng(seed);
  Bytes p(16384);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = i % 4 == 3 ? 0xFF : static_cast<std::uint8_t>(rng());
  return p;
}

// Every channel 0 or 255 at random: more detail than `High` can hold in 13,320 bytes (uniform
// noise still fits, in about 11,800).
Bytes extreme_noise_pixels(std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes p(16384);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = i % 4 == 3 ? 0xFF : (rng() & 1) != 0 ? 0xFF : 0x00;
  return p;
}

// Dark strokes on a light page: glyph-like bars two pixels wide with gaps, in rows of text.
Bytes text_pixels() {
  Bytes p;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const int line = y % 16, col = x % 9;
      const bool ink = line >= 3 && line < 13 && ((col < 2) || (line == 3 && col < 6) || (line == 8 && col < 5));
      const std::uint8_t v = ink ? 0x20 : 0xF4;
      p.insert(p.end(), {v, v, v, 0xFF});
    }
  }
  return p;
}

// Smooth colour gradients with a little sensor-like noise.
Bytes photo_pixels() {
  std::mt19937 rng(11);
  Bytes p;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      // Adds noise from -3 to 3, then clamps, because converting a double outside the byte range
      // is undefined. The braced list below evaluates left to right, which keeps the draws in a
      // fixed order.
      auto c = [&](double v) { return static_cast<std::uint8_t>(std::clamp(v + double(rng() % 7) - 3, 0.0, 255.0)); };
      p.insert(p.end(), {c(60 + 2.0 * x), c(90 + 1.5 * y + 20 * std::sin(x / 9.0)), c(200 - x - y), 0xFF});
    }
  }
  return p;
}

// Signal-to-noise ratio in decibels over the three colour channels; higher is closer. An error of
// 5 in each channel gives a mean square of 25 and 10 × log10(65025 / 25), about 34 dB.
double psnr(const Bytes& a, const Bytes& b) {
  double se = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Alpha is left out, since matching 0xFF bytes would dilute the error.
    if (i % 4 == 3) continue;
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
    ++n;
  }
  if (se == 0) return 99.0;
  return 10 * std::log10(255.0 * 255.0 / (se / double(n)));
}

Tile round_trip(const Tile& t, const TileHeader& coding) {
  const auto c = t.compress_with_header(coding, tables());
  EXPECT_TRUE(c.has_value());
  EXPECT_LE(c->bytes().size(), 13320u);
  const auto back = c->decompress(tables());
  EXPECT_TRUE(back.has_value());
  return back.value_or(Tile{});
}

TEST(CompressedTile, MessageId) {
  const Bytes example = {0xC2, 0x03, 0x05, 0x04, 0x04, 0x03, 0x02, 0x01};
  // The id puts byte 3 on top, then byte 1, then byte 2: 04, 03, 05.
  EXPECT_EQ(CompressedTile::copy_of(example).message_id(), 0x040305u);
  Bytes high = example;
  // 200 does not reach the id as 0xC8: the top part comes out as 6, while the 4 above passed
  // unchanged.
  high[3] = 200;
  EXPECT_EQ(CompressedTile::copy_of(high).message_id(), 0x060305u);
  // Seven bytes are one short of a header, so there is no id rather than a partial one.
  EXPECT_FALSE(CompressedTile::copy_of(Bytes(7, 0)).message_id().has_value());
  EXPECT_FALSE(CompressedTile::copy_of(Bytes{}).decompress_header().has_value());
  EXPECT_EQ(CompressedTile::copy_of(Bytes{1, 2}).debug(), "CompressedTile { data: [1, 2] }");
}

TEST(CompressedTile, FlatTileRoundTripsWithinTheColourRounding) {
  const Bytes pixels = flat_pixels(40, 120, 200);
  const Tile t = tile_of(pixels);
  const auto c = t.compress(tables());
  ASSERT_TRUE(c.has_value());
  // 64 DC-only blocks per plane pack into far fewer bytes than one plane's samples.
  EXPECT_LT(c->bytes().size(), 200u);
  const auto back = c->decompress(tables());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->block_size, 64);
  // An unchanged header means the tile fitted at its own step and was not coded coarser.
  EXPECT_EQ(back->header, t.header);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if (i % 4 != 3) {
      ASSERT_NEAR(back->pixels[i], pixels[i], 2) << i;
    }
  }
}

TEST(CompressedTile, QuadDecodesToUniformSquares) {
  const Tile t = tile_of(photo_pixels(), FusedQuality::Quad);
  const auto c = t.compress(tables());
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->bytes()[0], 0x44);  // subsampled, scale four
  // The packed block starts right after the eight header bytes and must unpack on its own into
  // 15,360 bytes, the largest output accepted.
  Bytes planes(15360);
  ASSERT_TRUE(fastlz::decompress(c->bytes().subspan(8), planes).has_value());
  const auto back = c->decompress(tables());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->block_size, 64);
  for (std::size_t y = 0; y < 64; ++y) {
    for (std::size_t x = 0; x < 64; ++x) {
      for (std::size_t ch = 0; ch < 4; ++ch) {
        // Clearing the low two bits finds the top left pixel of the 4×4 square: pixel (13, 6) is
        // compared with (12, 4).
        ASSERT_EQ(back->pixels[(y * 64 + x) * 4 + ch], back->pixels[((y & ~3u) * 64 + (x & ~3u)) * 4 + ch])
            << x << "," << y;
      }
    }
  }
}

TEST(CompressedTile, TrialHeaderIsNotWritten) {
  const Tile t = tile_of(photo_pixels(), FusedQuality::High);
  // The header passed in steers the coding alone, while the first eight bytes still come from
  // t.header. Such a result serves to measure a size; its header does not describe its planes.
  const auto c = t.compress_with_header(header_for(FusedQuality::Quad), tables());
  ASSERT_TRUE(c.has_value());
  Bytes own(8);
  t.header.compress(own);
  EXPECT_EQ(Bytes(c->bytes().begin(), c->bytes().begin() + 8), own);
  // The trial's coding is much smaller than the tile's own.
  EXPECT_LT(c->bytes().size(), t.compress(tables())->bytes().size());
}

// Floors measured on these tiles, a little below what the codec reaches.
TEST(CompressedTile, ContentRoundTripsAtEveryFusedStep) {
  struct Content {
    const char* name;
    Bytes pixels;
    // Decibel floors indexed by the numeric value of FusedQuality, so their order must follow the
    // enumerators.
    std::array<double, 9> floors;
  };
  const std::vector<Content> contents = {
      {"random", noise_pixels(1), {40, 12.5, 12.5, 12.5, 10, 10, 10, 10, 10}},
      {"text", text_pixels(), {45, 39, 33, 27, 12, 12, 12, 12, 10}},
      {"photo", photo_pixels(), {41, 39, 38, 38, 35, 35, 35, 31, 28}},
  };
  for (const auto& c : contents) {
    for (const auto q : config::kFusedQualities) {
      const Tile t = tile_of(c.pixels, q);
      const Tile back = round_trip(t, t.header);
      const double p = psnr(c.pixels, back.pixels);
      EXPECT_GE(p, c.floors[static_cast<std::size_t>(q)]) << c.name << " at " << config::text(q);
    }
  }
}

// Unlike a call with an explicit trial header, compress may move to a coarser step until the bytes
// fit. High starts without subsampling at the Highest level, so both checks on the decoded header
// show that the step really moved.
TEST(CompressedTile, NoiseAtHighIsCodedCoarserToFit) {
  const Tile t = tile_of(extreme_noise_pixels(2), FusedQuality::High);
  const auto c = t.compress(tables());
  ASSERT_TRUE(c.has_value());
  EXPECT_LE(c->bytes().size(), 13320u);
  const auto h = c->decompress_header();
  ASSERT_TRUE(h.has_value());
  EXPECT_NE(*h, t.header);
  // The written header carries the step actually coded, and the tile's own place and frame id.
  EXPECT_EQ(h->x, 7);
  EXPECT_EQ(h->y, 9);
  EXPECT_EQ(h->generation_id, 0xA1B2C3D4u);
  EXPECT_TRUE(h->chroma_subsampled);
  EXPECT_LT(static_cast<int>(h->qfactor), static_cast<int>(QualityLevel::Highest));
  const auto back = c->decompress(tables());
  ASSERT_TRUE(back.has_value());
  // Decoding relies on the header in the bytes, so the tile reports the coarser step, not the one
  // asked for.
  EXPECT_EQ(back->header, *h);
}

TEST(CompressedTile, NonPowerOfTwoScalesAreNotCoded) {
  TileHeader odd = header_for(FusedQuality::High);
  odd.scale = config::scale::NonBy2{3};
  EXPECT_EQ(tile_of(photo_pixels()).compress_with_header(odd, tables()),
            std::unexpected(sorvik_codec::tiles::tile::EncodeError::UnsupportedScale));
}

TEST(CompressedTile, ReceivedFaultsAreRefused) {
  const auto compressed = tile_of(photo_pixels()).compress(tables());
  ASSERT_TRUE(compressed.has_value());
  const Bytes good(compressed->bytes().begin(), compressed->bytes().end());
  Bytes odd_scale = good;
  // Replaces the low four bits, which hold the scale, with 3 and keeps the flags above them.
  odd_scale[0] = (odd_scale[0] & 0xF0) | 0x03;
  Bytes level_two = good;
  // The top three bits of a FastLZ block's first byte give its level; setting 0x20 turns level one
  // into level two.
  level_two[8] |= 0x20;
  Bytes one_literal = {good.begin(), good.begin() + 8};
  // 0x00 announces a run of one literal. The block itself is valid but yields a single byte, hence
  // a truncation error rather than a damaged block.
  one_literal.insert(one_literal.end(), {0x00, 0x55});
  Bytes bad_reference = {good.begin(), good.begin() + 8};
  // After one literal, 0x20 0x05 asks for three bytes from six positions back, where just one byte
  // exists.
  bad_reference.insert(bad_reference.end(), {0x00, 0x55, 0x20, 0x05});
  // A block that decodes to more than 15,360 bytes.
  Bytes too_long = {good.begin(), good.begin() + 8};
  too_long.insert(too_long.end(), {0x00, 0x00});
  // Each triple is a long match of 9 + 255 = 264 bytes repeating the previous byte. Sixty of them
  // make 15,840 bytes, past the limit.
  for (int i = 0; i < 60; ++i) too_long.insert(too_long.end(), {0xE0, 0xFF, 0x00});
  struct Case {
    const char* name;
    Bytes bytes;
    DecodeError error;
  };
  const std::vector<Case> cases = {
      {"empty", {}, DecodeError::TooShort},
      {"seven bytes", Bytes(good.begin(), good.begin() + 7), DecodeError::TooShort},
      {"header only", Bytes(good.begin(), good.begin() + 8), DecodeError::PlanesTruncated},
      {"one decompressed byte", one_literal, DecodeError::PlanesTruncated},
      {"cut in the middle of the block", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)),
       DecodeError::DamagedBlock},
      {"level marker damaged", level_two, DecodeError::DamagedBlock},
      {"reference before the start", bad_reference, DecodeError::DamagedBlock},
      {"more than 15,360 bytes", too_long, DecodeError::DamagedBlock},
      {"scale of three", odd_scale, DecodeError::UnsupportedScale},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompressedTile::copy_of(c.bytes).decompress(tables()), std::unexpected(c.error)) << c.name;
  }
  // The unaltered bytes must decode, which ties the failures above to the edits.
  EXPECT_TRUE(CompressedTile::copy_of(good).decompress(tables()).has_value());
}

TEST(CompressedTile, EverySideAndSubsamplingDecodes) {
  const Bytes pixels = photo_pixels();
  // Scale eight belongs to none of the fused steps, so this loop is what exercises it, along with
  // smaller scales without chroma subsampling.
  const std::vector<config::Scale> scales = {config::scale::One{}, config::scale::Two{}, config::scale::Four{},
                                             config::scale::Eight{}};
  for (const auto& scale : scales) {
    for (const bool sub : {false, true}) {
      TileHeader h = header_for(FusedQuality::High);
      h.scale = scale;
      h.chroma_subsampled = sub;
      Tile t = tile_of(pixels);
      // Header and coding settings are set alike, so what is written describes what was coded.
      t.header = h;
      const Tile back = round_trip(t, h);
      EXPECT_EQ(back.header, h);
      EXPECT_EQ(back.block_size, 64);
      EXPECT_GT(psnr(pixels, back.pixels), 20.0) << int(config::factor(scale)) << " " << sub;
    }
  }
}

}  // namespace
