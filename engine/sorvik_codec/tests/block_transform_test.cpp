/*
 * Checks the 8×8 block transforms, quantisation and their small helpers. The forward DCT is held
 * against a floating-point one computed from the definition, the AVX2 forms must match the scalar
 * integer ones bit for bit, and quantisation is compared with edge cases and with its rule written
 * out. Forward coefficients carry an extra scale of 8, which the factors in the round-trip tests
 * divide out again. Random inputs use fixed seeds, so a failing block can be reproduced.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "sorvik_codec/block/islow_avx2.h"
#include "sorvik_codec/block/jpeg_dct.h"
#include "sorvik_codec/block/qx_block.h"

namespace {

using Samples = std::array<std::uint8_t, 64>;
using Coefs = std::array<std::int16_t, 64>;

// Orthonormal 2-D DCT-II of the samples shifted by −128, times 8.
std::array<double, 64> reference_dct_x8(const Samples& s) {
  std::array<double, 64> out{};
  for (int u = 0; u < 8; ++u) {
    for (int v = 0; v < 8; ++v) {
      double sum = 0;
      // Frequency u runs with rows and v with columns, so out[u * 8 + v] has the same row-major
      // layout as the samples.
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          sum += (s[y * 8 + x] - 128.0) * std::cos((2 * x + 1) * v * std::numbers::pi / 16) *
                 std::cos((2 * y + 1) * u * std::numbers::pi / 16);
        }
      }
      // The weights are √(1/8) for frequency zero and 1/2 otherwise. For a flat block of 255 the
      // sum is 64 × 127 = 8128, and 8 × 1/8 × 8128 leaves a DC of 8128.
      const double cu = u == 0 ? std::sqrt(0.125) : 0.5, cv = v == 0 ? std::sqrt(0.125) : 0.5;
      out[u * 8 + v] = 8 * cu * cv * sum;
    }
  }
  return out;
}

std::array<Samples, 6> dct_inputs() {
  std::array<Samples, 6> blocks{};
  std::mt19937 rng(35);
  for (int b = 0; b < 3; ++b) {
    for (auto& s : blocks[b]) s = static_cast<std::uint8_t>(rng());
  }
  blocks[3].fill(255);  // largest DC: the sum that wraps 16 bits in the SIMD form
  for (int i = 0; i < 64; ++i) blocks[4][i] = ((i / 8 + i % 8) % 2) ? 255 : 0;  // largest AC
  // A ramp from 0 to 252, so the cast loses nothing.
  for (int i = 0; i < 64; ++i) blocks[5][i] = static_cast<std::uint8_t>(i * 4);
  return blocks;
}

TEST(BlockTransform, ForwardDctIsTheOrthonormalDctTimesEightOfLevelShiftedSamples) {
  for (const auto& block : dct_inputs()) {
    const auto expected = reference_dct_x8(block);
    // Both scalar entry points must meet the same bound.
    for (auto* dct : {&QXDCT, &QXDCTReference}) {
      Coefs c{};
      dct(block.data(), c.data());
      // A tolerance of one, because integer arithmetic may round differently from the exact
      // result.
      for (int i = 0; i < 64; ++i) ASSERT_NEAR(c[i], std::round(expected[i]), 1.0) << i;
    }
  }
}

TEST(BlockTransform, VectorForwardDctIsTheLibrarysIntegerDctAndQuantisesLikeTheSteps) {
#if defined(__x86_64__)
  // The architecture is known when compiling, but AVX2 only at run time, so an older processor
  // skips the test instead of hitting an illegal instruction.
  if (!sorvik_codec::block::has_avx2()) GTEST_SKIP() << "no AVX2";
  // Random samples, and blocks of only 0 and 255 (the largest sums and differences every step
  // meets), in random, checkered, striped and half-split layouts.
  std::mt19937 rng(64);
  std::vector<Samples> blocks;
  for (int i = 0; i < 4000; ++i) {
    Samples s;
    // Odd blocks take the full sample range, even ones only the two extremes.
    for (auto& v : s) v = static_cast<std::uint8_t>(i % 2 ? rng() : (rng() % 2) * 255);
    blocks.push_back(s);
  }
  // Layouts in order: checkerboard, alternate rows, alternate columns, left half, top half, and a
  // checkerboard of 2×2 cells. Inverting each swaps 0 and 255, which makes 12 blocks and reaches
  // extremes of both signs.
  for (int layout = 0; layout < 6; ++layout) {
    for (int invert = 0; invert < 2; ++invert) {
      Samples s;
      for (int i = 0; i < 64; ++i) {
        const int r = i / 8, c = i % 8;
        const bool on = layout == 0 ? (r + c) % 2 : layout == 1 ? r % 2 : layout == 2 ? c % 2 : layout == 3 ? c < 4 : layout == 4 ? r < 4 : (c ^ r) & 2;
        s[i] = static_cast<std::uint8_t>((on != (invert != 0)) ? 255 : 0);
      }
      blocks.push_back(s);
    }
  }
  std::uniform_real_distribution<float> factor(-2.0f, 2.0f);
  for (const auto& s : blocks) {
    Coefs expected;
    // The scalar function transforms in place on 16-bit values, so the samples are widened first.
    // They go in as they are, without subtracting 128, just as the vector form receives them.
    std::copy(s.begin(), s.end(), expected.begin());
    jpeg_fdct_islow(expected.data());
    Coefs got{};
    sorvik_codec::block::fdct_islow_avx2(s.data(), got.data());
    // Exact equality: even a rounding difference of one counts as a failure.
    ASSERT_EQ(got, expected);
    // Fused with quantisation: the same as the two steps one after the other.
    std::array<float, 64> factors;
    for (auto& f : factors) f = factor(rng);
    Coefs stepwise;
    QXDCT(s.data(), stepwise.data());
    QXQuantize(stepwise.data(), factors.data());
    sorvik_codec::block::fdct_quantise_avx2(s.data(), factors.data(), got.data());
    ASSERT_EQ(got, stepwise);
  }
#else
  GTEST_SKIP() << "x86-64 only";
#endif
}

TEST(BlockTransform, VectorInverseDctIsTheLibrarysIntegerInverse) {
#if defined(__x86_64__)
  if (!sorvik_codec::block::has_avx2()) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(73);
  struct Block {
    Coefs coefs;
    std::array<std::int16_t, 64> steps;
  };
  std::vector<Block> blocks;
  // What the encoder makes: forward DCTs of random and 0/255 samples, quantised by steps 1–64.
  for (int i = 0; i < 3000; ++i) {
    Samples s;
    for (auto& v : s) v = static_cast<std::uint8_t>(i % 2 ? rng() : (rng() % 2) * 255);
    Block b;
    QXDCT(s.data(), b.coefs.data());
    std::array<float, 64> factors;
    for (int k = 0; k < 64; ++k) {
      b.steps[k] = static_cast<std::int16_t>(1 + rng() % 64);
      // Divides by the step and by the forward DCT's scale of 8 at once: at step 16 the factor is
      // 1/128, so a coefficient of 1024 becomes 8.
      factors[k] = 1.0f / (8.0f * b.steps[k]);
    }
    QXQuantize(b.coefs.data(), factors.data());
    blocks.push_back(b);
  }
  // Any coefficients whose dequantised values stay within ±2048 (the reach of 8-bit samples),
  // at random and all at the edge with random signs: samples far outside 0–255 included, so the
  // range limit's clamp and wrap are compared too.
  for (int i = 0; i < 3000; ++i) {
    Block b;
    for (int k = 0; k < 64; ++k) {
      b.steps[k] = static_cast<std::int16_t>(1 + rng() % 255);
      // Integer division keeps coefficient × step within 2048: step 255 allows a magnitude of 8,
      // which dequantises to 2040.
      const int reach = 2048 / b.steps[k];
      const int magnitude = i % 2 ? static_cast<int>(rng() % (reach + 1)) : reach;
      b.coefs[k] = static_cast<std::int16_t>(rng() % 2 ? magnitude : -magnitude);
    }
    blocks.push_back(b);
  }
  for (const auto& b : blocks) {
    Samples expected{};
    sorvik_codec::block::idct_islow(b.coefs.data(), b.steps.data(), expected.data());
    Samples got{};
    sorvik_codec::block::idct_islow_avx2(b.coefs.data(), b.steps.data(), got.data());
    ASSERT_EQ(got, expected);
  }
#else
  GTEST_SKIP() << "x86-64 only";
#endif
}

TEST(BlockTransform, FlatBlocksGiveDcOf64TimesTheLevelShiftedValue) {
  // The full 0–255 range: the repaired DC spans −8192…8128 and every AC term is 0.
  for (int v = 0; v < 256; ++v) {
    Samples s;
    s.fill(static_cast<std::uint8_t>(v));
    Coefs c{};
    QXDCT(s.data(), c.data());
    // The DC is 8 × 8 × (v − 128), so v = 128 gives 0 and v = 255 gives 8128.
    ASSERT_EQ(c[0], 64 * v - 8192) << v;
    for (int i = 1; i < 64; ++i) ASSERT_EQ(c[i], 0) << v;
  }
}

TEST(BlockTransform, QuantizeRoundsHalfToEvenAndSaturates) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::int16_t coef;
    float factor;
    std::int16_t expected;
  };
  // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Products that fit in 32 bits
  // saturate to 16, so 65534 gives 32767. Beyond 32 bits, or for infinity and NaN, the result is
  // −32768 whatever the sign, as when an x86 float-to-int conversion is followed by a saturating
  // pack. 2147483520 is the largest float below 2^31 and so still saturates upwards; 0 × infinity
  // is NaN.
  const Case cases[] = {
      {5, 0.5f, 2},        {7, 0.5f, 4},         {-5, 0.5f, -2},       {-7, 0.5f, -4},
      {3, 0.5f, 2},        {100, 0.03125f, 3},   {32767, 2.0f, 32767}, {-32768, 2.0f, -32768},
      {1, inf, -32768},    {-1, inf, -32768},    {0, inf, -32768},     {32767, 1e6f, -32768},
      {-300, -1.0f, 300},  {0, 0.5f, 0},         {1, 2147483520.0f, 32767}, {-1, 2147483520.0f, -32768},
      {1, -2147483648.0f, -32768}, {1, 2147483648.0f, -32768}, {1, -inf, -32768},
      {1, std::numeric_limits<float>::quiet_NaN(), -32768}, {-32768, -1.0f, 32767}, {-9, 0.5f, -4},
  };
  for (const auto& c : cases) {
    Coefs block{};
    std::array<float, 64> factors{};
    factors.fill(1.0f);
    block[17] = c.coef;
    factors[17] = c.factor;
    block[3] = 9;
    QXQuantize(block.data(), factors.data());
    EXPECT_EQ(block[17], c.expected) << c.coef << " × " << c.factor;
    EXPECT_EQ(block[3], 9);  // factor i applies to coefficient i only
  }
}

TEST(BlockTransform, QuantizeFollowsTheRuleAtEveryPosition) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> factor(-3.0f, 3.0f);
  for (int trial = 0; trial < 200; ++trial) {
    Coefs block;
    std::array<float, 64> factors;
    for (int i = 0; i < 64; ++i) {
      block[i] = static_cast<std::int16_t>(rng());
      // Even trials scale the factor by 2^−20 to 2^19, so products range from almost nothing to
      // beyond the 32-bit limit; odd trials stay within ±3.
      factors[i] = trial % 2 ? factor(rng) : std::ldexp(factor(rng), static_cast<int>(rng() % 40) - 20);
    }
    Coefs expected;
    for (int i = 0; i < 64; ++i) {
      // nearbyint follows the current rounding mode, which by default sends ties to even.
      const float r = std::nearbyint(static_cast<float>(block[i]) * factors[i]);
      // The range test has to come before the clamp, which would turn a product of 3e9 into 32767
      // where the rule gives −32768.
      expected[i] = !std::isfinite(r) || std::fabs(r) >= 2147483648.0f ? std::int16_t{-32768}
                                                                          : static_cast<std::int16_t>(std::clamp(r, -32768.0f, 32767.0f));
    }
    QXQuantize(block.data(), factors.data());
    ASSERT_EQ(block, expected) << trial;
  }
}

TEST(BlockTransform, InverseDctDequantisesAddsCentreAndClamps) {
  struct Case {
    std::int16_t dc, step;
    std::uint8_t sample;
  };
  // A DC-only block is flat at 128 + dc × step / 8, clamped (up to the range-limit table's
  // reach of ±384; beyond it the library's table wraps, which only corrupt input reaches).
  const Case cases[] = {{0, 4, 128}, {16, 4, 136}, {-16, 4, 120}, {300, 8, 255}, {-300, 8, 0}, {127, 8, 255}};
  // Here 16 × 4 / 8 = 8 lifts 128 to 136, while 300 × 8 / 8 = 300 reaches 428 and is clamped to
  // 255.
  for (const auto& c : cases) {
    Coefs coefs{};
    coefs[0] = c.dc;
    std::array<std::int16_t, 64> steps;
    steps.fill(c.step);
    Samples out{};
    QXIDCT(coefs.data(), steps.data(), out.data());
    for (auto s : out) ASSERT_EQ(s, c.sample) << c.dc << " × " << c.step;
  }
}

TEST(BlockTransform, ForwardQuantiseInverseAtStepOneRestoresTheSamples) {
  std::array<float, 64> factors;
  // A factor of 1/8 only removes the forward scale, which matches a step of 1 in the inverse.
  // Rounding is then the only loss, hence the tolerance of one.
  factors.fill(1.0f / 8);
  std::array<std::int16_t, 64> steps;
  steps.fill(1);
  for (const auto& block : dct_inputs()) {
    Coefs c{};
    QXDCT(block.data(), c.data());
    QXQuantize(c.data(), factors.data());
    Samples out{};
    QXIDCT(c.data(), steps.data(), out.data());
    for (int i = 0; i < 64; ++i) ASSERT_NEAR(out[i], block[i], 1) << i;
  }
}

TEST(BlockTransform, DivisorTableQuantize) {
  // The table is four runs of 64 entries. This test fills the multiplier at 0, the correction
  // added to the magnitude at 64, and the shift at 192, stored as 32 plus the shift; the run at
  // 128 stays zero.
  std::array<std::uint32_t, 256> table{};
  for (int i = 0; i < 64; ++i) {
    table[i] = 3;
    table[64 + i] = 1;
    table[192 + i] = 33;  // shift 1
  }
  table[5] = 1, table[64 + 5] = 0, table[192 + 5] = 32;  // identity, to show the 16-bit cut
  std::array<std::int32_t, 64> in{}, out{};
  in[0] = 5, in[1] = -5, in[2] = 0, in[5] = 70000;
  quantize(out.data(), table.data(), in.data());
  EXPECT_EQ(out[0], 9);           // (3 × (5 + 1)) >> 1
  EXPECT_EQ(out[1], -9);          // −((3 × (1 + 5)) >> 1)
  EXPECT_EQ(out[2], 1);           // (3 × 1) >> 1
  // Multiplier 1, no correction and no shift pass 70000 through, so only its low 16 bits, 4464,
  // remain.
  EXPECT_EQ(out[5], 70000 - 65536);
}

TEST(BlockTransform, ZeroForwardCoefRangeClearsZigZagPositions) {
  std::array<std::int32_t, 64> c;
  c.fill(7);
  QXZeroForwardCoefRange(c.data(), 1, 3);  // zig-zag 1 and 2 are natural 1 and 8
  for (int i = 0; i < 64; ++i) EXPECT_EQ(c[i], (i == 1 || i == 8) ? 0 : 7) << i;
  c.fill(7);
  // The end is exclusive, so equal bounds clear nothing, and neither does a start beyond the end.
  QXZeroForwardCoefRange(c.data(), 3, 3);
  QXZeroForwardCoefRange(c.data(), 5, 2);
  for (auto v : c) EXPECT_EQ(v, 7);
}

TEST(BlockTransform, PrintMatrixWritesEightLinesOfEightValues) {
  std::array<std::int16_t, 64> c{};
  // Index 9 is row 1, column 1.
  c[0] = -3, c[9] = 12;
  testing::internal::CaptureStdout();
  QXPrintMatrixi16(c.data());
  const std::string text = testing::internal::GetCapturedStdout();
  // Each value is followed by a space, including the last on a line.
  std::string expected = "-3 0 0 0 0 0 0 0 \n0 12 0 0 0 0 0 0 \n";
  for (int r = 2; r < 8; ++r) expected += "0 0 0 0 0 0 0 0 \n";
  EXPECT_EQ(text, expected);
}

}  // namespace
