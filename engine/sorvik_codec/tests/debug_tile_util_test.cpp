/*
 * Checks the debug overlay that draw_debug_layer_with_vec puts on a BGRA region: a dot, or an
 * outline with a number once frame ids are asked for. The drawing tests build a region, draw on it
 * and compare the result with the bytes from before, mostly pixel by pixel, while guard bytes
 * behind the region catch writes past its end. Smaller tests pin the flag bits, the glyph size and
 * the blend used for the label. FONT is shared by the whole process, and the last test reaches it
 * from eight threads at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <latch>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "sorvik_codec/tiles/debug_tile_util.h"

namespace {

using sorvik_codec::tiles::debug_tile_util::blend_channel;
using sorvik_codec::tiles::debug_tile_util::DebugOverlayConfig;
using sorvik_codec::tiles::debug_tile_util::draw_debug_layer_with_vec;
using sorvik_codec::tiles::debug_tile_util::FONT;
using sorvik_codec::tiles::debug_tile_util::kCodecTileColour;
using sorvik_codec::tiles::debug_tile_util::kH264TileColour;
using sorvik_codec::tiles::debug_tile_util::label_glyph_size;
using sorvik_codec::tiles::debug_tile_util::LazyFont;

using Pixel = std::array<std::uint8_t, 4>;
// Bytes as they lie in memory: B, G, R, A. The fourth byte belongs to the colour and is compared
// too, 100 here and 0 for cyan.
constexpr Pixel kMagenta{255, 0, 255, 100};
constexpr Pixel kCyan{255, 255, 0, 0};
constexpr std::size_t kGuard = 64;  // bytes past the region that no drawing may touch

// The radius-4 disc around (32, 32): rows 28…36, columns 28…36.
constexpr std::array<std::string_view, 9> kDisc{
    "....#....", "..#####..", ".#######.", ".#######.", "#########",
    ".#######.", ".#######.", "..#####..", "....#....",
};

// The range checks must come first: x and y are unsigned, so y - 28 would wrap for y < 28 and
// index far outside kDisc. (32, 28) reads kDisc[0][4], the single '#' of the top row.
bool in_disc(std::uint32_t x, std::uint32_t y) {
  return x >= 28 && x <= 36 && y >= 28 && y <= 36 && kDisc[y - 28][x - 28] == '#';
}

// A region of distinct-looking pixels followed by guard bytes.
std::vector<std::uint8_t> background(std::uint32_t width, std::uint32_t height) {
  // Widening width before the multiplication keeps the byte count from wrapping in 32 bits.
  std::vector<std::uint8_t> bytes(std::size_t{width} * height * 4 + kGuard);
  // i * 7 alone repeats every 256 bytes, which is exactly one row of 64 pixels, so all rows would
  // look alike. The i / 256 term shifts each block: byte 0 is 1, byte 256 is 14.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256 * 13 + 1);
  return bytes;
}

// Rows are packed without padding: (32, 32) in a region 64 wide starts at byte (32 * 64 + 32) * 4
// = 8320. Nothing checks x and y, so callers must stay inside the region.
Pixel pixel(const std::vector<std::uint8_t>& bytes, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * width + x) * 4;
  return {bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]};
}

// A failed ASSERT leaves just this helper; the calling test goes on.
void expect_guard_untouched(const std::vector<std::uint8_t>& drawn, const std::vector<std::uint8_t>& before) {
  ASSERT_EQ(drawn.size(), before.size());
  EXPECT_TRUE(std::equal(drawn.end() - kGuard, drawn.end(), before.end() - kGuard));
}

TEST(DebugOverlayConfig, FlagBitsAndDebugForm) {
  const DebugOverlayConfig config{DebugOverlayConfig::kH264Tiles | DebugOverlayConfig::kFrameIds};
  EXPECT_TRUE(config.has(DebugOverlayConfig::kH264Tiles));
  EXPECT_FALSE(config.has(DebugOverlayConfig::kCodecTiles));
  EXPECT_TRUE(config.has(DebugOverlayConfig::kFrameIds));
  EXPECT_FALSE(config.has(DebugOverlayConfig::kH264LeftHalf));
  // The two flags combine to 5, the sum of two separate bits, and the text shows the raw number
  // rather than flag names.
  EXPECT_EQ(config.debug_text(), "DebugOverlayConfig { flags: 5 }");
  EXPECT_EQ(DebugOverlayConfig{}.debug_text(), "DebugOverlayConfig { flags: 0 }");
  EXPECT_EQ(DebugOverlayConfig{255}.debug_text(), "DebugOverlayConfig { flags: 255 }");
}

TEST(DebugOverlay, ColoursAreLittleEndianBgra) {
  for (const auto& [colour, expected] : {std::pair{kCodecTileColour, kMagenta}, std::pair{kH264TileColour, kCyan}}) {
    // The buffer has exactly the region's size and starts at zero, so the four bytes at (32, 32),
    // inside the disc, can come from the colour alone.
    const auto drawn = draw_debug_layer_with_vec(0, colour, std::vector<std::uint8_t>(64 * 64 * 4), 64, 64,
                                                 DebugOverlayConfig{DebugOverlayConfig::kCodecTiles});
    EXPECT_EQ(pixel(drawn, 64, 32, 32), expected);
  }
}

// Without frame ids every region gets the dot, whichever paste asked, cut to the region.
TEST(DebugOverlay, DotReplacesExactlyTheDiscClippedToTheRegion) {
  struct Case {
    std::uint8_t flags;
    std::uint32_t width, height;
  };
  // The smaller sizes cut the disc at different places: width 33 keeps its columns 28 to 32,
  // height 31 its rows 28 to 30. Width 20 and height 28 end before the disc begins, so nothing may
  // change there.
  for (const Case c : {Case{2, 64, 64}, Case{1, 64, 64}, Case{2 | 8, 64, 64}, Case{2, 33, 64}, Case{2, 64, 31},
                       Case{2, 34, 35}, Case{2, 20, 64}, Case{2, 64, 28}, Case{2, 1, 1}}) {
    // int{} makes the flags print as a number; a std::uint8_t put into a stream comes out as a
    // character.
    SCOPED_TRACE(testing::Message() << "flags " << int{c.flags} << ", " << c.width << "x" << c.height);
    const auto before = background(c.width, c.height);
    const auto drawn = draw_debug_layer_with_vec(12345, kCodecTileColour, before, c.width, c.height, {c.flags});
    expect_guard_untouched(drawn, before);
    for (std::uint32_t y = 0; y < c.height; ++y) {
      for (std::uint32_t x = 0; x < c.width; ++x) {
        // Comparing every pixel, not just those of the disc, also catches a dot that is too large,
        // shifted or wrapped into the next row when it is clipped.
        const Pixel expected = in_disc(x, y) ? kMagenta : pixel(before, c.width, x, y);
        ASSERT_EQ(pixel(drawn, c.width, x, y), expected) << "at (" << x << ", " << y << ")";
      }
    }
  }
}

TEST(DebugOverlay, NothingIsDrawnWithoutFlagsOrOnAnEmptyRegion) {
  struct Case {
    std::uint8_t flags;
    std::uint32_t width, height;
  };
  // An empty region leaves just the 64 guard bytes in the buffer, and the comparison of whole
  // vectors covers them as well.
  for (const Case c : {Case{0, 64, 64}, Case{0, 20, 7}, Case{4, 0, 64}, Case{4, 64, 0}, Case{2, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << "flags " << int{c.flags} << ", " << c.width << "x" << c.height);
    const auto before = background(c.width, c.height);
    EXPECT_EQ(draw_debug_layer_with_vec(42, kH264TileColour, before, c.width, c.height, {c.flags}), before);
  }
}

// Flags 1 | 4 on a 64×64 region with a ten-digit label, whose glyphs (9.6 pixels) stay in the top
// rows: the outline replaces rows 0 and 63 and columns 0 and 63, and no dot is drawn.
TEST(DebugOverlay, FrameIdsDrawTheOutlineAndNoDot) {
  const auto before = background(64, 64);
  const auto drawn = draw_debug_layer_with_vec(4294967295u, kH264TileColour, before, 64, 64,
                                               {DebugOverlayConfig::kH264Tiles | DebugOverlayConfig::kFrameIds});
  expect_guard_untouched(drawn, before);
  for (std::uint32_t i = 0; i < 64; ++i) {
    EXPECT_EQ(pixel(drawn, 64, i, 0), kCyan) << "row 0, column " << i;
    EXPECT_EQ(pixel(drawn, 64, i, 63), kCyan) << "row 63, column " << i;
    EXPECT_EQ(pixel(drawn, 64, 0, i), kCyan) << "column 0, row " << i;
    EXPECT_EQ(pixel(drawn, 64, 63, i), kCyan) << "column 63, row " << i;
  }
  bool label_drawn = false;
  for (std::uint32_t y = 1; y < 63; ++y) {
    for (std::uint32_t x = 1; x < 63; ++x) {
      const bool changed = pixel(drawn, 64, x, y) != pixel(before, 64, x, y);
      // The outline is left out by the loop bounds, so a change from row 12 down would be a label
      // drawn too low or a dot, whose rows start at 28.
      if (y >= 12) {
        ASSERT_FALSE(changed) << "at (" << x << ", " << y << ")";
      }
      label_drawn = label_drawn || changed;
    }
  }
  EXPECT_TRUE(label_drawn);
}

TEST(DebugOverlay, GlyphSizeFollowsTheLabelLength) {
  struct Case {
    std::size_t digits;
    float size;
  };
  // For a region 64 wide the sizes from two digits on fit 128 / digits - 3.2: three digits give
  // 42.6667 - 3.2 = 39.4667, ten give 12.8 - 3.2 = 9.6. One digit is held at the two-digit size,
  // 60.8.
  for (const Case c : {Case{1, 60.8f}, Case{2, 60.8f}, Case{3, 39.4667f}, Case{4, 28.8f}, Case{5, 22.4f},
                       Case{10, 9.6f}}) {
    EXPECT_NEAR(label_glyph_size(64, c.digits), c.size, 1e-4) << c.digits << " digits";
  }
}

TEST(DebugOverlay, BlendingWeighsColourAndCurrentByCoverage) {
  struct Case {
    float coverage;
    std::uint8_t colour, current, expected;
  };
  // The result is coverage * colour + (1 - coverage) * current with the fraction cut off: 0.25 *
  // 100 + 0.75 * 200 = 175, and 0.5 * 255 = 127.5 gives 127. Coverage outside 0 to 1 acts like the
  // nearer end, so 1.5 gives 255 and -0.5 keeps 0.
  for (const Case c : {Case{0.5f, 255, 0, 127}, Case{0.0f, 255, 77, 77}, Case{1.0f, 255, 77, 255},
                       Case{1.0f, 0, 200, 0}, Case{0.5f, 0, 255, 127}, Case{0.25f, 100, 200, 175},
                       Case{1.5f, 255, 0, 255}, Case{-0.5f, 255, 0, 0}}) {
    EXPECT_EQ(blend_channel(c.coverage, c.colour, c.current), c.expected)
        << "coverage " << c.coverage << ", colour " << int{c.colour} << ", current " << int{c.current};
  }
}

// Glyphs are blended by their anti-aliased coverage: over black under cyan, B and G take every
// coverage level between 0 and 255 while R stays 0 and fully covered pixels become cyan.
TEST(DebugOverlay, LabelIsBlendedNotReplaced) {
  std::vector<std::uint8_t> black(64 * 64 * 4, 0);
  const auto drawn = draw_debug_layer_with_vec(8, kH264TileColour, black, 64, 64, {DebugOverlayConfig::kFrameIds});
  std::size_t partial = 0, full = 0;
  for (std::uint32_t y = 1; y < 63; ++y) {
    for (std::uint32_t x = 1; x < 63; ++x) {
      const Pixel p = pixel(drawn, 64, x, y);
      // B and G start equal and have the same target of 255, so one coverage value must move both
      // alike; a difference would mean the channels are blended unevenly.
      ASSERT_EQ(p[0], p[1]);
      ASSERT_EQ(p[2], 0);
      ASSERT_EQ(p[3], 0);
      if (p[0] == 255) ++full;
      if (p[0] > 0 && p[0] < 255) ++partial;
    }
  }
  EXPECT_GT(full, 0u);
  EXPECT_GT(partial, 0u);
}

// The label starts at the top-left corner with its baseline at the font's ascent: a "1", which sits
// flat on the baseline, covers the row holding the ascent and none below it; nothing is reported
// outside the region, even where the label runs past its right or bottom edge.
TEST(DebugOverlay, LabelIsPlacedFromTheTopLeftAndClippedToTheRegion) {
  const float size = label_glyph_size(64, 1);
  // The cast drops the fraction, which gives the row that contains the ascent.
  const auto baseline_row = static_cast<std::uint32_t>(FONT->ascent(size));
  // The start values make an empty drawing fail: with no pixel reported, leftmost stays 64 and is
  // not below 32.
  std::uint32_t lowest = 0, leftmost = 64;
  FONT->rasterise("1", size, 64, 64, [&](std::uint32_t x, std::uint32_t y, float) {
    lowest = std::max(lowest, y);
    leftmost = std::min(leftmost, x);
  });
  EXPECT_EQ(lowest, baseline_row);
  EXPECT_LT(leftmost, 32u);

  struct Case {
    std::uint32_t label, width, height;
  };
  for (const Case c : {Case{88, 64, 64}, Case{7, 64, 64}, Case{99999, 20, 12}, Case{12345, 3, 2}, Case{8, 64, 1},
                       Case{80, 5, 64}}) {
    SCOPED_TRACE(testing::Message() << "label " << c.label << ", " << c.width << "x" << c.height);
    const std::string text = std::to_string(c.label);
    std::size_t covered = 0;
    FONT->rasterise(text, label_glyph_size(c.width, text.size()), c.width, c.height,
                    [&](std::uint32_t x, std::uint32_t y, float coverage) {
                      ++covered;
                      // An ASSERT in this callback returns from the callback alone, so rasterise
                      // goes on to its next pixel after a failure.
                      ASSERT_LT(x, c.width);
                      ASSERT_LT(y, c.height);
                      ASSERT_GT(coverage, 0.0f);
                      ASSERT_LE(coverage, 1.0f);
                    });
    // Visible pixels are demanded just for the full 64x64 region; a tiny region may cut the whole
    // label away.
    if (c.width == 64 && c.height == 64) {
      EXPECT_GT(covered, 0u);
    }
    const auto before = background(c.width, c.height);
    expect_guard_untouched(draw_debug_layer_with_vec(c.label, kH264TileColour, before, c.width, c.height,
                                                     {DebugOverlayConfig::kFrameIds}),
                           before);
  }
}

TEST(DebugOverlay, ShortBufferIsAProgrammingError) {
  // The buffer is one byte short of 64 * 64 * 4 = 16384. EXPECT_DEATH runs the call in a child
  // process and matches the text against what that writes to stderr.
  EXPECT_DEATH(draw_debug_layer_with_vec(1, kCodecTileColour, std::vector<std::uint8_t>(64 * 64 * 4 - 1), 64, 64,
                                         {DebugOverlayConfig::kCodecTiles}),
               "Expected image buffer from BGRA raw bytes, w: 64, h: 64, buf len: 16383");
  // A size whose byte count overflows can never be satisfied.
  EXPECT_DEATH(draw_debug_layer_with_vec(1, kCodecTileColour, {}, 0xFFFFFFFFu, 0xFFFFFFFFu, {}),
               "Expected image buffer from BGRA raw bytes, w: 4294967295, h: 4294967295, buf len: 0");
}

// Eight workers draw at once, each the first to reach the font: it is parsed once and every result
// equals the same drawing made alone afterwards (races are for ThreadSanitizer to find).
TEST(DebugOverlay, ConcurrentFirstUseParsesTheFontOnce) {
  constexpr std::uint32_t kThreads = 8;
  // Sized before the threads start, so each worker writes its own element and the outer vector
  // never reallocates under them.
  std::vector<std::vector<std::uint8_t>> drawn(kThreads);
  std::latch start(kThreads);
  {
    // Leaving this block joins the jthreads; drawn may be read only after that.
    std::vector<std::jthread> workers;
    for (std::uint32_t i = 0; i < kThreads; ++i) {
      // i is captured by value because the loop changes it while the workers run.
      workers.emplace_back([&, i] {
        start.arrive_and_wait();
        drawn[i] = draw_debug_layer_with_vec(1000 + i * 111, kH264TileColour, background(64, 64), 64, 64,
                                             {DebugOverlayConfig::kH264Tiles | DebugOverlayConfig::kFrameIds});
      });
    }
  }
  // The count is static and spans the process, so it must be 1 even if earlier tests have already
  // used FONT.
  EXPECT_EQ(LazyFont::parse_count(), 1u);
  for (std::uint32_t i = 0; i < kThreads; ++i) {
    EXPECT_EQ(drawn[i], draw_debug_layer_with_vec(1000 + i * 111, kH264TileColour, background(64, 64), 64, 64,
                                                  {DebugOverlayConfig::kH264Tiles | DebugOverlayConfig::kFrameIds}))
        << "worker " << i;
  }
}

}  // namespace
