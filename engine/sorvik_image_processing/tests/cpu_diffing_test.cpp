/*
 * Checks the CPU comparison of two four-byte-per-pixel buffers: which pixels count as changed at a
 * given threshold, how a pixel's index turns into coordinates and a tile, and which tile flags
 * result. An index counts pixels, so the tests multiply it by 4 to reach a byte. Tiles are 64
 * pixels square and are numbered row by row.
 */
#include "sorvik_image_processing/cpu_diffing.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace sorvik_image_processing {
namespace {

TEST(CpuDiffing, OneChangedPixelOfA128By64Pair) {
  std::vector<std::uint8_t> reference(128 * 64 * 4, 0);
  std::vector<std::uint8_t> current = reference;
  // Pixel 130 in rows of 128 is x = 130 - 128 = 2, y = 1; the + 1 picks its green byte.
  current[130 * 4 + 1] = 20;
  const CpuDiffResults results = cpu_diffing(reference, current, 128, 64, std::nullopt);
  ASSERT_EQ(results.diffs.size(), 1u);
  const PixelDiff& diff = results.diffs[0];
  EXPECT_EQ(diff.location, 130u);
  EXPECT_EQ(diff.x(), 2u);
  EXPECT_EQ(diff.y(), 1u);
  EXPECT_EQ(diff.tile_index(), 0u);
  EXPECT_EQ(diff.tile_x(), 0u);
  EXPECT_EQ(diff.tile_y(), 0u);
  EXPECT_EQ(results.tiles_array(), (std::vector<std::uint32_t>{1, 0}));
  EXPECT_EQ(display_text(diff),
            "PixelDiff { location: 130 @ (2, 1), tile_location: 0 @ (0, 0), ref_color: rgba(0, 0, 0, 0), "
            "color: rgba(0, 20, 0, 0) }");
}

TEST(CpuDiffing, Thresholds) {
  // Pixel 0 equal, pixel 1 differs only in alpha by 1, pixel 2 by 3 spread over its bytes.
  const std::vector<std::uint8_t> reference = {1, 2, 3, 4, 10, 10, 10, 10, 50, 50, 50, 50};
  const std::vector<std::uint8_t> current = {1, 2, 3, 4, 10, 10, 10, 11, 49, 51, 50, 49};
  struct Case {
    std::optional<std::uint64_t> threshold;
    std::vector<std::size_t> locations;
  };
  // A pixel is reported when its summed byte differences reach the threshold, so 0 reports even an
  // equal pixel. Pixel 2 sums to 1 + 1 + 0 + 1 = 3: reported at 3, not at 4. No threshold acts
  // like 1.
  const Case cases[] = {
      {0, {0, 1, 2}},
      {1, {1, 2}},
      {2, {2}},
      {3, {2}},
      {4, {}},
      {std::nullopt, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold ? static_cast<int>(*c.threshold) : -1);
    std::vector<std::size_t> locations;
    for (const PixelDiff& diff : cpu_diffing(reference, current, 3, 1, c.threshold).diffs)
      locations.push_back(diff.location);
    EXPECT_EQ(locations, c.locations);
  }
}

TEST(CpuDiffing, ATrailingPartialPixelIsIgnored) {
  const std::vector<std::uint8_t> reference = {1, 2, 3, 4, 5, 6, 7};
  // Seven bytes are one pixel and three left over, and just those three differ here.
  const std::vector<std::uint8_t> changed_tail = {1, 2, 3, 4, 0, 0, 0};
  EXPECT_TRUE(cpu_diffing(reference, changed_tail, 1, 1, std::nullopt).diffs.empty());
  const std::vector<std::uint8_t> changed_head = {1, 2, 3, 5, 5, 6, 7};
  EXPECT_EQ(cpu_diffing(reference, changed_head, 1, 1, std::nullopt).diffs.size(), 1u);
}

TEST(CpuDiffing, BuffersOfUnequalLengthAreABug) {
  const std::vector<std::uint8_t> a(8), b(12);
  EXPECT_THROW(cpu_diffing(a, b, 2, 1, std::nullopt), std::logic_error);
}

TEST(CpuDiffing, TileFlagsRowByRowOfTiles) {
  // 130 × 65 pixels: 3 × 2 tiles; changes at (129, 0) and (64, 64).
  const std::size_t width = 130, height = 65;
  std::vector<std::uint8_t> reference(width * height * 4, 0);
  std::vector<std::uint8_t> current = reference;
  // Pixel (129, 0) is in tile column 129 / 64 = 2, hence tile 2; (64, 64) is in column 1 of row 1,
  // hence 1 × 3 + 1 = 4. The cut tiles at the right and bottom edges have flags of their own.
  current[(0 * width + 129) * 4] = 1;
  current[(64 * width + 64) * 4] = 1;
  const CpuDiffResults results = cpu_diffing(reference, current, width, height, std::nullopt);
  EXPECT_EQ(results.tiles_array(), (std::vector<std::uint32_t>{0, 0, 1, 0, 1, 0}));
}

TEST(CpuDiffing, ADifferenceBeyondTheFrameSetsNoTile) {
  // Two rows of pixels but a height of 1: the second row has no tile.
  const std::vector<std::uint8_t> reference(2 * 4, 0);
  const std::vector<std::uint8_t> current = {0, 0, 0, 0, 1, 0, 0, 0};
  const CpuDiffResults results = cpu_diffing(reference, current, 1, 1, std::nullopt);
  EXPECT_EQ(results.diffs.size(), 1u);
  // Division alone would put row 1 into tile 0 (1 / 64 = 0), so the height has to be checked
  // before a flag is set. The pixel is still listed among the diffs.
  EXPECT_EQ(results.tiles_array(), (std::vector<std::uint32_t>{0}));
}

// Coordinates come from dividing by the width, and integer division by zero is undefined, so the
// throw has to come first.
TEST(PixelDiff, AWidthOfZeroIsABug) {
  const PixelDiff diff{3, 0, 0, {}, {}};
  EXPECT_THROW((void)diff.x(), std::logic_error);
  EXPECT_THROW((void)diff.tile_index(), std::logic_error);
}

TEST(PixelColor, Text) { EXPECT_EQ(display_text(PixelColor{{10, 20, 30, 255}}), "rgba(10, 20, 30, 255)"); }

}  // namespace
}  // namespace sorvik_image_processing
