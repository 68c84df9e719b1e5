#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "sorvik_codec/primitives/qx_primitives.h"

namespace {

using Pixel = std::array<std::uint8_t, 4>;  // B G R A

struct Planes {
  std::vector<std::uint8_t> y, co, cg;
  explicit Planes(std::size_t n, std::size_t chroma) : y(n), co(chroma), cg(chroma) {}
};

TEST(Colour, ForwardAndBackOfOnePixel) {
  struct Case {
    Pixel in;
    std::uint8_t y, co, cg;
    Pixel back;
  };
  const Case cases[] = {
      {{255, 255, 255, 0}, 255, 128, 128, {255, 255, 255, 255}},
      {{0, 0, 255, 255}, 63, 255, 64, {0, 0, 254, 255}},  // pure red: not lossless
      {{0, 0, 0, 17}, 0, 128, 128, {0, 0, 0, 255}},
      {{255, 0, 0, 0}, 63, 0, 64, {255, 0, 0, 255}},  // pure blue: the floors cancel
  };
  for (const auto& c : cases) {
    // Eight equal pixels: one whole group for the vector paths.
    std::vector<std::uint8_t> bgra;
    for (int i = 0; i < 8; ++i) bgra.insert(bgra.end(), c.in.begin(), c.in.end());
    Planes p(8, 8);
    QXBgraToYCoCgConversion(bgra.data(), p.y.data(), p.co.data(), p.cg.data(), 8);
    EXPECT_EQ(p.y[7], c.y);
    EXPECT_EQ(p.co[7], c.co);
    EXPECT_EQ(p.cg[7], c.cg);
    std::vector<std::uint8_t> back(32);
    QXYCoCgToBgraConversion(p.y.data(), p.co.data(), p.cg.data(), back.data(), 8);
    EXPECT_EQ((Pixel{back[28], back[29], back[30], back[31]}), c.back);
  }
}

TEST(Colour, ClampByte) {
  const std::pair<std::int64_t, std::uint8_t> cases[] = {
      {-5, 0}, {0, 0}, {1, 1}, {254, 254}, {255, 255}, {256, 255}, {INT64_MIN, 0}, {INT64_MAX, 255}};
  for (const auto& [in, out] : cases) EXPECT_EQ(CLAMP_BYTE(in), out) << in;
}

TEST(Colour, DownsampleTakesFlooredMeansOfEachSquare) {
  // 8×8 pixels, all black but B = 255 at (0, 0): the first square's mean B is 63.
  std::vector<std::uint8_t> bgra(8 * 8 * 4, 0);
  bgra[0] = 255;
  Planes p(64, 16);
  QXBgraToYCoCgConversionDownsample(bgra.data(), p.y.data(), p.co.data(), p.cg.data(), 64, 8);
  // mB = 63: Co = ((0 - 63) >> 1) + 128 = 96, Cg = ((0 - 0 - 63) >> 2) + 128 = 112.
  EXPECT_EQ(p.co[0], 96);
  EXPECT_EQ(p.cg[0], 112);
  EXPECT_EQ(p.co[1], 128);
  EXPECT_EQ(p.y[0], 63);
  EXPECT_EQ(p.y[1], 0);
}

TEST(Colour, UpsampleSharesEachChromaSampleWithASquare) {
  // 16×16 pixels from an 8×8 chroma plane: pixels (0,0), (1,0), (0,1), (1,1) all use sample 0.
  std::vector<std::uint8_t> y(256, 100), co(64, 128), cg(64, 128);
  co[0] = 200;
  cg[0] = 90;
  std::vector<std::uint8_t> bgra(256 * 4);
  EXPECT_EQ(QXYCoCgToBgraConversionUpsample(y.data(), co.data(), cg.data(), bgra.data(), 256, 16), 16u);
  // dCo 72, dCg -38: B = 100 - 72 + 38 = 66, G = 62, R = 100 + 72 + 38 = 210.
  const Pixel from_sample0{66, 62, 210, 255};
  for (std::size_t i : {0u, 1u, 16u, 17u}) {
    EXPECT_EQ((Pixel{bgra[i * 4], bgra[i * 4 + 1], bgra[i * 4 + 2], bgra[i * 4 + 3]}), from_sample0) << i;
  }
  for (std::size_t i : {2u, 32u, 33u}) EXPECT_EQ(bgra[i * 4], 100) << i;
}

}  // namespace
