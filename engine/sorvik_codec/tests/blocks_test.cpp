/*
 * Checks the QX rectangle and block primitives, and the cut_block wrapper in tiles::util, by
 * comparing the bytes they move with the plane they came from. Cuts are verified against the
 * source first and pastes against the cut result, so a paste failure after a good cut points at
 * the paste. Several planes are 256-byte ramps, where a sample's value equals its offset and
 * expected values can be written as row × stride + column. The remaining cases cover the flatness
 * result, clipping at the plane's end, fatal geometry checks, block ordering, widening to 16 bits
 * and the wrapping thread index.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

#include "sorvik_codec/num_cpus.h"
#include "sorvik_codec/primitives/qx_primitives.h"
#include "sorvik_codec/tiles/util.h"
#include "sorvik_codec/tests/byte_ramp.h"

namespace {

TEST(Blocks, CutAndPasteRectangles) {
  // Widths 8 and 64 take the fixed-size paths; 5 the general one. All must agree with a plain copy.
  const std::size_t stride = 128 * 4;
  const auto frame = sorvik_codec::test::byte_ramp(stride * 80);
  for (std::size_t w : {8u, 64u, 5u}) {
    // Position and size count pixels while both strides count bytes: the copy starts at 7 × 512 +
    // 3 × 4 = 3596. The 256-byte tile stride is exactly 64 pixels.
    const std::size_t x = 3, y = 7, h = 9, dst_stride = 64 * 4;
    std::vector<std::uint8_t> tile(64 * 64 * 4, 0);
    QXCut(x, y, w, h, stride, dst_stride, frame.data(), tile.data());
    for (std::size_t r = 0; r < h; ++r) {
      for (std::size_t b = 0; b < w * 4; ++b) {
        ASSERT_EQ(tile[r * dst_stride + b], frame[(y + r) * stride + x * 4 + b]) << w;
      }
      // The byte after a narrow row must still hold its initial zero. At width 64 that byte is the
      // next row's first one, so there is no gap to look at.
      if (w < 64) {
        ASSERT_EQ(tile[r * dst_stride + w * 4], 0) << w;
      }
    }
    std::vector<std::uint8_t> back(frame.size(), 0);
    QXPaste(x, y, w, h, dst_stride, stride, tile.data(), back.data());
    for (std::size_t r = 0; r < h; ++r) {
      for (std::size_t b = 0; b < w * 4; ++b) ASSERT_EQ(back[(y + r) * stride + x * 4 + b], tile[r * dst_stride + b]);
    }
    // Row 6 lies just above the rectangle and must stay zero; a paste that started a row early
    // would write there.
    EXPECT_EQ(back[(y - 1) * stride + x * 4], 0);
  }
}

struct Flatness {
  const char* name;
  std::vector<std::uint8_t> plane;  // 16×16
  // Expected answer for block (0, 0) alone, not for the whole plane.
  bool flat;
};

std::vector<Flatness> flatness_cases() {
  std::vector<std::uint8_t> flat(256, 9);
  std::vector<std::uint8_t> last_differs = flat;
  // Index 7 × 16 + 7 = 119 is the block's final sample, so a comparison that stops one short would
  // still call it flat.
  last_differs[7 * 16 + 7] = 8;
  // Every row equal, but the row itself varies.
  std::vector<std::uint8_t> striped(256);
  // Comparing rows with each other is not enough here: columns 0 to 7 hold 0 to 7 in each row.
  for (std::size_t i = 0; i < 256; ++i) striped[i] = static_cast<std::uint8_t>(i % 16);
  // The neighbouring block differs: only this block counts.
  std::vector<std::uint8_t> neighbour = flat;
  // Index 8 is the first sample right of the block and 128 the first one below it.
  neighbour[8] = 1;
  neighbour[8 * 16] = 1;
  return {{"flat", flat, true}, {"last byte differs", last_differs, false}, {"equal rows, varying row", striped, false},
          {"neighbour differs", neighbour, true}};
}

TEST(Blocks, FlatnessOfSingleByteBlocks) {
  for (const auto& c : flatness_cases()) {
    SCOPED_TRACE(c.name);
    std::array<std::uint8_t, 64> a{}, b{};
    EXPECT_EQ(QXCutBlock(0, 0, 8, 16, 1, c.plane.data(), a.data()), c.flat ? 1 : 0);
    // The wrapper must give the same verdict and bytes as the primitive, so checking a against the
    // plane below vouches for b too.
    EXPECT_EQ(sorvik_codec::tiles::util::cut_block(0, 0, 8, 16, 1, c.plane, b), c.flat);
    EXPECT_EQ(a, b);
    for (std::size_t r = 0; r < 8; ++r) {
      for (std::size_t col = 0; col < 8; ++col) EXPECT_EQ(a[r * 8 + col], c.plane[r * 16 + col]);
    }
  }
}

TEST(Blocks, CutAndPasteBlocksAtTheirPositions) {
  const auto plane = sorvik_codec::test::byte_ramp(256);  // 16×16, one byte per sample
  std::array<std::uint8_t, 64> block{};
  // The first two arguments are block indices, not samples: block (1, 1) of size 8 starts at row
  // 8, column 8, which the ramp numbers 136.
  EXPECT_EQ(QXCutBlock(1, 1, 8, 16, 1, plane.data(), block.data()), 0);
  EXPECT_EQ(block[0], 8 * 16 + 8);
  std::vector<std::uint8_t> back(256, 0);
  QXPasteBlock(1, 1, 8, 16, 1, block.data(), back.data());
  EXPECT_EQ(back[8 * 16 + 8], block[0]);
  EXPECT_EQ(back[15 * 16 + 15], 255);
  // Sample (7, 7) touches the pasted block diagonally and must keep its zero.
  EXPECT_EQ(back[7 * 16 + 7], 0);

  // Other sizes copy rows and never report flatness, even for an equal block.
  const std::vector<std::uint8_t> grey(256, 3);
  std::array<std::uint8_t, 64> small{};
  EXPECT_EQ(QXCutBlock(1, 0, 4, 16, 1, grey.data(), small.data()), 0);
  EXPECT_FALSE(sorvik_codec::tiles::util::cut_block(1, 0, 4, 16, 1, grey, small));
  // Four-byte samples: a 2×2 block of pixels at block (1, 1) of an 8-pixel-wide image.
  const auto pixels = sorvik_codec::test::byte_ramp(8 * 4 * 8);
  std::array<std::uint8_t, 64> px{};
  // A 32-byte stride is 8 pixels. Block (1, 1) of size 2 starts at row 2, byte 1 × 2 × 4 = 8, and
  // its rows are packed 8 bytes apart, so px[8] comes from row 3.
  QXCutBlock(1, 1, 2, 32, 4, pixels.data(), px.data());
  EXPECT_EQ(px[0], 2 * 32 + 8);
  EXPECT_EQ(px[8], 3 * 32 + 8);
  std::vector<std::uint8_t> pasted(pixels.size(), 0);
  QXPasteBlock(1, 1, 2, 32, 4, px.data(), pasted.data());
  EXPECT_EQ(pasted[3 * 32 + 15], pixels[3 * 32 + 15]);
}

TEST(Blocks, CutBlockAtThePlaneEdge) {
  // The block starts inside a 12×12 plane but runs past its end: clipped, padded with zeros.
  const std::vector<std::uint8_t> plane(144, 5);
  std::array<std::uint8_t, 64> block{};
  // A non-zero fill proves that the zeros checked below were written by cut_block.
  block.fill(0xAA);
  EXPECT_FALSE(sorvik_codec::tiles::util::cut_block(1, 1, 8, 12, 1, plane, block));
  EXPECT_EQ(block[0], 5);  // (8, 8)
  EXPECT_EQ(block[3], 5);
  EXPECT_EQ(block[4 * 8], 0);  // row 12 lies beyond the plane
}

TEST(BlocksDeathTest, CutBlockRefusesImpossibleGeometry) {
  const std::vector<std::uint8_t> plane(64, 0);
  std::array<std::uint8_t, 64> block{};
  EXPECT_DEATH(sorvik_codec::tiles::util::cut_block(0, 0, 0, 8, 1, plane, block), "chunk size must be non-zero");
  EXPECT_DEATH(sorvik_codec::tiles::util::cut_block(0, 0, 8, 0, 1, plane, block), "chunk size must be non-zero");
  // Block row 2 starts at 2 × 8 × 8 = 128, past the 64-byte plane. Unlike the partial overlap in
  // the edge test, nothing is left to clip, so the call dies.
  EXPECT_DEATH(sorvik_codec::tiles::util::cut_block(0, 2, 8, 8, 1, plane, block), "out of range");
}

TEST(Blocks, CompareAndWiden) {
  std::vector<std::uint8_t> a(16 * 16 * 4, 7), b = a;
  EXPECT_EQ(QXCompareBlocks(1, 1, 8, 64, a.data(), b.data()), 0);
  // The index is 741: row 11, byte 37. Block (1, 1) covers rows 8 to 15 and bytes 32 to 63, so
  // block (0, 0) still compares equal below.
  b[8 * (64 * 1 + 4) + 64 * 3 + 5] = 9;  // inside block (1, 1), row 3: second > first
  EXPECT_GT(QXCompareBlocks(1, 1, 8, 64, a.data(), b.data()), 0);
  EXPECT_LT(QXCompareBlocks(1, 1, 8, 64, b.data(), a.data()), 0);
  EXPECT_EQ(QXCompareBlocks(0, 0, 8, 64, a.data(), b.data()), 0);

  const auto bytes = sorvik_codec::test::byte_ramp(64);
  std::array<std::uint8_t, 64> in{};
  std::copy(bytes.begin(), bytes.end(), in.begin());
  // 255 has its top bit set; widening it as a signed byte would give -1.
  in[63] = 255;
  std::array<std::int16_t, 64> coef{};
  QXConvertBlockU8ToCoef(in.data(), coef.data());
  EXPECT_EQ(coef[5], 5);
  EXPECT_EQ(coef[63], 255);
}

TEST(TilesUtil, ParallelThreadGroupIndexWraps) {
  using sorvik_codec::tiles::util::parallel_thread_group_index;
  const std::size_t cpus = sorvik_codec::configured_num_cpus();
  EXPECT_EQ(parallel_thread_group_index(0, 0, 0), 0u);
  // 1 + 2 × 3 = 7 before wrapping: 3 on four processors, 7 on sixteen.
  EXPECT_EQ(parallel_thread_group_index(1, 2, 3), 7 % cpus);
  EXPECT_EQ(parallel_thread_group_index(cpus, 0, 5), 0u);
}

}  // namespace
