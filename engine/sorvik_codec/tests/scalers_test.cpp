#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "sorvik_codec/primitives/qx_primitives.h"

namespace {

constexpr std::size_t kTileBytes = 16'384;

// A 64×64 tile whose pixel at (x, y) has B = x, G = y, R = x + y, A = 200.
std::vector<std::uint8_t> gradient_tile() {
  std::vector<std::uint8_t> t(kTileBytes);
  for (std::size_t y = 0; y < 64; ++y) {
    for (std::size_t x = 0; x < 64; ++x) {
      std::uint8_t* p = &t[(y * 64 + x) * 4];
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(x + y);
      p[3] = 200;
    }
  }
  return t;
}

TEST(Scalers, BoxFloorsAndAreaTruncates) {
  // Top-left square B bytes 1, 1, 1, 0: both give 0 (floor of 3/4; 3 × 0.25 truncated).
  std::vector<std::uint8_t> tile(kTileBytes, 0);
  tile[0] = 1;
  tile[4] = 1;
  tile[256] = 1;
  std::vector<std::uint8_t> out(kTileBytes, 0xFF);
  scaleDownBlocksBy2(tile.data(), out.data());
  EXPECT_EQ(out[0], 0);
  std::fill(out.begin(), out.end(), 0xFF);
  areaDownSampler(tile.data(), 64, 64, out.data(), 32, 32);
  EXPECT_EQ(out[0], 0);
}

TEST(Scalers, BoxMeansIncludeAlpha) {
  const auto tile = gradient_tile();
  struct Case {
    void (*scale)(const std::uint8_t*, std::uint8_t*);
    std::size_t k;
  };
  for (const auto& c : {Case{scaleDownBlocksBy2, 2}, Case{scaleDownBlocksBy4, 4}, Case{scaleDownBlocksBy8, 8}}) {
    std::vector<std::uint8_t> out(kTileBytes, 0);
    c.scale(tile.data(), out.data());
    const std::size_t side = 64 / c.k;
    // Output (1, 0) covers columns k … 2k−1: its B is the floor of their mean, (3k − 1) / 2.
    const std::uint8_t* p = &out[4];
    EXPECT_EQ(p[0], (3 * c.k - 1) / 2) << c.k;
    EXPECT_EQ(p[3], 200) << c.k;
    EXPECT_EQ(out[(side * side - 1) * 4 + 1], (64 - c.k + 63) / 2) << c.k;  // last row's mean G
  }
}

// Each factor goes to its scaler; every factor without one of its own to the area or nearest one.
TEST(Scalers, DispatchByFactor) {
  using Direct = void (*)(const std::uint8_t*, std::uint8_t*);
  struct Case {
    bool down;
    std::size_t factor;
    Direct direct;
  };
  const Direct area = [](const std::uint8_t* s, std::uint8_t* d) { areaDownSampler(s, 64, 64, d, 32, 32); };
  const Direct nearest = [](const std::uint8_t* s, std::uint8_t* d) { generalNearestNeighbors(s, 32, 32, d, 64, 64); };
  const Case cases[] = {
      {true, 2, scaleDownBlocksBy2},
      {true, 4, scaleDownBlocksBy4},
      {true, 8, scaleDownBlocksBy8},
      {true, 3, [](const std::uint8_t* s, std::uint8_t* d) { bilinearInterpolation(s, 64, 64, d, 24, 24); }},
      {true, 0, area}, {true, 1, area}, {true, 5, area}, {true, 6, area}, {true, 7, area}, {true, 9, area},
      {true, 64, area},
      {false, 2, scaleUp64BlockBy2},
      {false, 4, scaleUp64BlockBy4},
      {false, 8, scaleUp64BlockBy8},
      {false, 3, [](const std::uint8_t* s, std::uint8_t* d) { bilinearInterpolation(s, 24, 24, d, 64, 64); }},
      {false, 0, nearest}, {false, 1, nearest}, {false, 5, nearest},
  };
  const auto tile = gradient_tile();
  for (const auto& c : cases) {
    std::vector<std::uint8_t> got(kTileBytes, 0), want(kTileBytes, 0);
    if (c.down) {
      QXScaleDownBlock(tile.data(), 64, c.factor, got.data());
    } else {
      QXScaleUpBlock(tile.data(), 0, c.factor, got.data());
    }
    c.direct(tile.data(), want.data());
    EXPECT_EQ(got, want) << (c.down ? "down " : "up ") << c.factor;
  }
}

TEST(Scalers, FactorOneIsAnAreaAverageNotACopy) {
  const auto tile = gradient_tile();
  std::vector<std::uint8_t> one(kTileBytes, 0);
  QXScaleDownBlock(tile.data(), 64, 1, one.data());
  EXPECT_NE(one, tile);
  EXPECT_EQ(one[4], 2);  // B of output (1, 0): mean of 2, 3, 2, 3 = 2.5, truncated
  EXPECT_EQ(one[31 * 32 * 4 + 1], 62);  // G of output (0, 31): mean of rows 62 and 63
}

TEST(Scalers, ReplicationCopiesAllFourBytes) {
  const auto tile = gradient_tile();  // only the first (64/k)² pixels are read
  for (std::size_t k : {2u, 4u, 8u}) {
    std::vector<std::uint8_t> got(kTileBytes, 0);
    QXScaleUpBlock(tile.data(), 64, k, got.data());
    const std::size_t in_side = 64 / k;
    for (std::size_t y : {0u, 1u, 63u}) {
      for (std::size_t x : {0u, 1u, 63u}) {
        EXPECT_EQ(std::memcmp(&got[(y * 64 + x) * 4], &tile[((y / k) * in_side + x / k) * 4], 4), 0) << k;
      }
    }
  }
}

TEST(Scalers, NearestRowsAndColumns) {
  // A 32×32 source whose pixel (x, y) holds B = x, G = y.
  std::vector<std::uint8_t> src(32 * 32 * 4, 0);
  for (std::size_t y = 0; y < 32; ++y) {
    for (std::size_t x = 0; x < 32; ++x) {
      src[(y * 32 + x) * 4] = static_cast<std::uint8_t>(x);
      src[(y * 32 + x) * 4 + 1] = static_cast<std::uint8_t>(y);
    }
  }
  std::vector<std::uint8_t> out(kTileBytes, 0);
  generalNearestNeighbors(src.data(), 32, 32, out.data(), 64, 64);
  const std::pair<std::size_t, std::uint8_t> rows[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {61, 31}, {62, 31}, {63, 31}};
  for (const auto& [row, read] : rows) {
    EXPECT_EQ(out[row * 256 + 1], read) << "row " << row;
    EXPECT_EQ(out[row * 4], read) << "column " << row;
  }
}

TEST(Scalers, AreaOfASmallerSourceIsBlack) {
  std::vector<std::uint8_t> src(24 * 24 * 4, 0x77), out(kTileBytes, 0xAA);
  areaDownSampler(src.data(), 24, 24, out.data(), 64, 64);
  EXPECT_EQ(out, std::vector<std::uint8_t>(kTileBytes, 0));
}

TEST(Scalers, BilinearStaysInsideTheSource) {
  // A black 24×24 image followed by white bytes: a read past its last row or column would show.
  std::vector<std::uint8_t> buffer(24 * 24 * 4 + 4096, 0xFF);
  std::fill(buffer.begin(), buffer.begin() + 24 * 24 * 4, 0);
  std::vector<std::uint8_t> out(kTileBytes, 0xAA);
  bilinearInterpolation(buffer.data(), 24, 24, out.data(), 64, 64);
  for (std::size_t i = 0; i < 64 * 64; ++i) {
    ASSERT_EQ(out[i * 4], 0) << i;
    ASSERT_EQ(out[i * 4 + 3], 255) << i;
  }
  // A white first column: the last output column reads only column 23, never the next row's first.
  std::vector<std::uint8_t> column(24 * 24 * 4, 0);
  for (std::size_t y = 0; y < 24; ++y) column[y * 24 * 4 + 2] = 255;
  bilinearInterpolation(column.data(), 24, 24, out.data(), 64, 64);
  for (std::size_t y = 0; y < 64; ++y) EXPECT_EQ(out[(y * 64 + 63) * 4 + 2], 0) << y;
  EXPECT_EQ(out[2], 255);
}

TEST(ScalersDeathTest, DownscaleOnlyFromFullTiles) {
  std::vector<std::uint8_t> tile(kTileBytes, 0), out(kTileBytes, 0);
  EXPECT_DEATH(QXScaleDownBlock(tile.data(), 32, 2, out.data()), "srcBlockSize == 64");
}

}  // namespace
