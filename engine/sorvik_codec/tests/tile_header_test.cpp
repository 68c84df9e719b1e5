/*
 * Pins the eight-byte wire form of a tile header and the quality tables that supply its settings.
 * Writing is compared byte for byte and reading is checked separately, because reading is more
 * lenient: several scale nibbles and quality bytes map to one value. The two directions also treat
 * short buffers differently, with an error on reading and the end of the process on writing. The
 * last test fixes the order of the fused qualities, which stepping to a coarser one depends on.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "sorvik_codec/tiles/config.h"
#include "sorvik_codec/tiles/tile_header.h"

namespace {

namespace config = sorvik_codec::tiles::config;
using config::QualityLevel;
using config::Scale;
using sorvik_codec::tiles::tile::TileHeader;

// Sets each field to a value other than its default, and uses four different bytes in the
// generation, so a dropped field or a swapped byte shows in the encoded form.
TileHeader example() {
  return TileHeader{.x = 3,
                    .y = 5,
                    .qfactor = QualityLevel::MediumHigh,
                    .scale = config::scale::Two{},
                    .chroma_subsampled = true,
                    .generation_id = 0x01020304,
                    .eof = true};
}

TEST(TileHeader, WritesTheEightByteForm) {
  struct Case {
    const char* name;
    TileHeader header;
    std::array<std::uint8_t, 8> bytes;
  };
  TileHeader plain;
  TileHeader eight = plain;
  eight.scale = config::scale::Eight{};
  eight.qfactor = QualityLevel::Highest;
  eight.x = 0xFF;
  eight.generation_id = 0xFFFFFFFE;
  TileHeader odd = plain;
  odd.scale = config::scale::NonBy2{0x13};  // only the low nibble travels
  // Byte 0 packs eof in bit 7, chroma subsampling in bit 6 and the scale in the low nibble: 0x80 +
  // 0x40 + 2 = 0xC2 for the example. Then come x, y and the quality value, and last the generation
  // with its low byte first, so 0x01020304 is written as 04 03 02 01.
  const std::vector<Case> cases = {
      {"the example", example(), {0xC2, 0x03, 0x05, 0x04, 0x04, 0x03, 0x02, 0x01}},
      {"defaults", plain, {0x01, 0, 0, 0, 0, 0, 0, 0}},
      {"eight, highest", eight, {0x08, 0xFF, 0x00, 0x06, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"NonBy2 of 0x13", odd, {0x03, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 8> out{};
    c.header.compress(out);
    EXPECT_EQ(out, c.bytes) << c.name;
  }
  // Reads the example back to the same header, which holds because its scale of Two survives the
  // nibble. The NonBy2 of 0x13 above would not: it is written as 3.
  EXPECT_EQ(TileHeader::decompress(std::array<std::uint8_t, 8>{0xC2, 0x03, 0x05, 0x04, 0x04, 0x03, 0x02, 0x01}),
            example());
}

TEST(TileHeader, ReadingRules) {
  struct Case {
    std::uint8_t byte0;
    Scale scale;
  };
  // Only 1, 2, 4 and 8 name power-of-two scales; 0 is read as One too, and other nibbles become
  // NonBy2 with their own value. In 0x30 the set bits lie between the nibble and the two flags, so
  // they change nothing.
  const std::vector<Case> nibbles = {
      {0x00, config::scale::One{}},       {0x01, config::scale::One{}},       {0x02, config::scale::Two{}},
      {0x04, config::scale::Four{}},      {0x08, config::scale::Eight{}},     {0x03, config::scale::NonBy2{3}},
      {0x05, config::scale::NonBy2{5}},   {0x06, config::scale::NonBy2{6}},   {0x07, config::scale::NonBy2{7}},
      {0x09, config::scale::NonBy2{9}},   {0x0F, config::scale::NonBy2{15}},  {0x30, config::scale::One{}},
  };
  for (const auto& c : nibbles) {
    const auto h = TileHeader::decompress(std::array<std::uint8_t, 8>{c.byte0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->scale, c.scale) << int(c.byte0);
    EXPECT_FALSE(h->eof);
    EXPECT_FALSE(h->chroma_subsampled);
  }
  // Quality bytes above 6 are clamped to Highest rather than refused, so 7 and 200 both still give
  // a usable header.
  const std::vector<std::pair<std::uint8_t, QualityLevel>> qualities = {
      {0, QualityLevel::LowestDuplicate}, {5, QualityLevel::High},     {6, QualityLevel::Highest},
      {7, QualityLevel::Highest},         {9, QualityLevel::Highest},  {200, QualityLevel::Highest},
  };
  for (const auto& [byte3, level] : qualities) {
    EXPECT_EQ(TileHeader::decompress(std::array<std::uint8_t, 8>{1, 0, 0, byte3, 0, 0, 0, 0})->qfactor, level)
        << int(byte3);
  }
}

TEST(TileHeader, ShortInputIsAnError) {
  // Covers the empty buffer up to seven bytes, one short of a header. Each length must give the
  // same error, whatever the bytes present say.
  for (std::size_t n = 0; n < 8; ++n) {
    const std::vector<std::uint8_t> bytes(n, 0xC2);
    const auto h = TileHeader::decompress(bytes);
    ASSERT_FALSE(h.has_value()) << n;
    EXPECT_EQ(h.error().to_string(), "buffer is not big enough to hold complete compressed TileHeader");
  }
}

// A short output buffer counts as a caller's mistake, not as bad input, so there is no error value
// to test. EXPECT_DEATH runs the call in a child process and matches the message on its standard
// error.
TEST(TileHeaderDeathTest, WritingIntoAShortBufferEndsTheProcess) {
  std::array<std::uint8_t, 7> out{};
  EXPECT_DEATH(example().compress(out), "buffer is not big enough to hold compressed TileHeader");
}

TEST(TileConfig, QualityAndFusedTables) {
  // Values 0 and 1 share the text "lowest", so the text alone can't be turned back into a unique
  // level.
  const std::array<std::string_view, 7> level_texts = {"lowest",     "lowest", "low",    "mediumlow",
                                                       "mediumhigh", "high",   "highest"};
  for (std::uint8_t v = 0; v < 7; ++v) EXPECT_EQ(config::text(static_cast<QualityLevel>(v)), level_texts[v]);

  struct Row {
    const char* name;
    std::uint8_t factor;
    QualityLevel quality;
    bool subsampled;
  };
  // Rows stand in enum order, finest first. Inserting or moving a quality shifts the values that
  // other code gets by casting an index to FusedQuality.
  const std::array<Row, 9> rows = {{
      {"High", 1, QualityLevel::Highest, false},
      {"High1x", 1, QualityLevel::High, true},
      {"Medium1x", 1, QualityLevel::MediumHigh, true},
      {"Low1x", 1, QualityLevel::MediumLow, true},
      {"High2x", 2, QualityLevel::MediumHigh, true},
      {"Medium2x", 2, QualityLevel::MediumLow, true},
      {"Low2x", 2, QualityLevel::Low, true},
      {"HeavyQuant2x", 2, QualityLevel::Lowest, true},
      {"Quad", 4, QualityLevel::Lowest, true},
  }};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto q = config::kFusedQualities[i];
    EXPECT_EQ(static_cast<std::size_t>(q), i);
    EXPECT_EQ(config::text(q), rows[i].name);
    const auto s = config::settings(q);
    EXPECT_EQ(config::factor(s.scale), rows[i].factor) << rows[i].name;
    EXPECT_TRUE(config::is_power_of_two(s.scale));
    EXPECT_EQ(s.quality, rows[i].quality) << rows[i].name;
    EXPECT_EQ(s.chroma_subsampled, rows[i].subsampled) << rows[i].name;
    // Stepping coarser moves to the next row and ends with nullopt at Quad, so it neither wraps
    // round nor repeats the last quality.
    EXPECT_EQ(config::coarser(q), i + 1 < rows.size() ? std::optional(config::kFusedQualities[i + 1]) : std::nullopt);
  }
  // The side is 64 divided by the factor, rounded down: 64 / 3 gives 21, and 64 / 100 gives 0, so
  // callers can receive an empty side for a large NonBy2.
  const std::vector<std::pair<Scale, std::uint32_t>> sides = {
      {config::scale::One{}, 64}, {config::scale::Two{}, 32},       {config::scale::Four{}, 16},
      {config::scale::Eight{}, 8}, {config::scale::NonBy2{3}, 21}, {config::scale::NonBy2{100}, 0},
  };
  for (const auto& [scale, side] : sides) EXPECT_EQ(config::coded_side(scale), side);
}

}  // namespace
