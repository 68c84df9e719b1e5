/*
 * Codes planes of samples with transform_dct, decodes them with transform_inverse_dct and compares
 * bytes, lengths or sample errors. The forward direction takes float factors and the inverse takes
 * integer steps, so both must come from the same quality and channel. Each call returns its byte
 * count, which tells where the next plane begins in a shared buffer. Random planes are held to an
 * error limit worked out from the steps; the last tests use short outputs, short factor lists and
 * damaged input.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "sorvik_codec/block/qx_block.h"
#include "sorvik_codec/qtables/qtables.h"
#include "sorvik_codec/tests/qtables_support.h"
#include "sorvik_codec/tiles/plane.h"

namespace {

using sorvik_codec::tiles::plane::Plane;
using sorvik_codec::tiles::plane::TransformError;

using sorvik_codec::test::tables;

// The tables are chosen by a chroma flag, the opposite of luma. The result is dereferenced
// unchecked, so quality must have a table; the tests stay within 0 to 6.
std::span<const float> forward(std::uint8_t quality, bool luma) { return *tables().forward_table(quality, !luma); }
std::span<const std::int16_t, 64> steps(std::uint8_t quality, bool luma) {
  return std::span<const std::int16_t, 64>(tables().inverse_table(quality, !luma)->data(), 64);
}

Plane flat(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  Plane p(w, h);
  std::fill(p.data().begin(), p.data().end(), v);
  return p;
}

std::vector<std::uint8_t> code(const Plane& p, std::uint8_t quality, bool luma) {
  std::vector<std::uint8_t> out(16384);
  const auto n = p.transform_dct(forward(quality, luma), out, luma);
  // An ASSERT cannot be used in a function that returns a value. After a failure the result is
  // simply empty.
  EXPECT_TRUE(n.has_value());
  out.resize(n.value_or(0));
  return out;
}

constexpr std::uint8_t kHighest = 6;  // "q5": every step 4

TEST(Plane, FlatPlaneFixtures) {
  // Codes from tables K.3/K.4 and K.5/K.6: DC category and bits, then end-of-block.
  EXPECT_EQ(code(flat(8, 8, 128), kHighest, true), std::vector<std::uint8_t>{0x28});  // 00 1010
  Plane halves(16, 8);
  for (std::size_t r = 0; r < 8; ++r) {
    // A sample of 130 lies 2 above the middle value 128, which gives a DC of 2 × 8 = 16, or 4
    // after division by the step of 4. The right block gives −4, hence the difference of −8.
    for (std::size_t c = 0; c < 16; ++c) halves.data()[r * 16 + c] = c < 8 ? 130 : 126;
  }
  // DC 4 (100 100 1010), then −8 against it (101 0111 1010).
  EXPECT_EQ(code(halves, kHighest, true), (std::vector<std::uint8_t>{0x92, 0xAB, 0xD0}));
  // The Co plane after a Y plane: its first DC is coded against 0 (110 100 00).
  std::vector<std::uint8_t> out(64);
  const auto y = halves.transform_dct(forward(kHighest, true), out, true);
  ASSERT_TRUE(y);
  // Written straight after the Y bytes. Y ended with a DC of −4, so a predictor carried over would
  // code 8 here and not 4.
  const auto co = flat(8, 8, 130).transform_dct(forward(kHighest, false), std::span(out).subspan(*y), false);
  ASSERT_TRUE(co);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + static_cast<long>(*y), out.begin() + static_cast<long>(*y + *co)),
            std::vector<std::uint8_t>{0xD0});
}

TEST(Plane, FlatAndDctPathsAgreeWithinOne) {
  for (std::uint8_t quality = 0; quality < 7; ++quality) {
    for (bool luma : {true, false}) {
      const auto f = forward(quality, luma);
      for (int v = 0; v < 256; ++v) {
        std::array<std::uint8_t, 64> s;
        s.fill(static_cast<std::uint8_t>(v));
        std::array<std::int16_t, 64> c{};
        QXDCT(s.data(), c.data());
        QXQuantize(c.data(), f.data());
        // The DC of a flat block without a transform: 64 equal samples, each less 128, make v * 64
        // - 8192. This cuts off the fraction, so it may differ by one from the quantised DCT.
        const int flat_dc = static_cast<int>(std::trunc(static_cast<float>(v * 64 - 8192) * f[0]));
        ASSERT_LE(std::abs(c[0] - flat_dc), 1) << v;
      }
    }
  }
}

// Largest sample error the quantisation allows: half a step per coefficient times its basis
// function's peak, the integer DCTs' rounding, and the flat path's truncation of the DC.
double bound(std::span<const std::int16_t, 64> q) {
  // The DC's basis function is 1/8 everywhere, so one whole step lost to truncation moves a sample
  // by q[0] / 8. With a step of 4 that is 0.5, plus 1 for rounding.
  double b = q[0] / 8.0 + 1.0;
  for (int u = 0; u < 8; ++u) {
    for (int v = 0; v < 8; ++v) {
      // The peak is the square root of 1/8 in a direction with index 0 and at most 1/2 otherwise,
      // so it runs from 0.125 for the DC to 0.25.
      const double peak = (u ? 0.5 : std::sqrt(0.125)) * (v ? 0.5 : std::sqrt(0.125));
      b += (q[u * 8 + v] / 2.0 + 0.125) * peak;
    }
  }
  return b;
}

TEST(Plane, RandomPlanesOfEverySideRoundTripWithinTheQuantisationBound) {
  std::mt19937 rng(35);
  for (std::uint32_t side = 1; side <= 64; ++side) {
    for (bool luma : {true, false}) {
      for (std::uint8_t quality = 0; quality < 7; ++quality) {
        // Noise, flat runs and a gradient, so both block paths and all categories occur.
        Plane p(side, side + (side % 3));
        for (std::size_t i = 0; i < p.data().size(); ++i) {
          const std::size_t kind = (i / 97) % 3;
          p.data()[i] = kind == 0 ? static_cast<std::uint8_t>(rng()) : kind == 1 ? std::uint8_t{200}
                                                                                  : static_cast<std::uint8_t>(i);
        }
        std::vector<std::uint8_t> stream(32768);
        const auto n = p.transform_dct(forward(quality, luma), stream, luma);
        ASSERT_TRUE(n);
        stream.resize(*n + 5, 0xA5);  // what follows belongs to the next plane
        Plane back(p.width(), p.height());
        // The count must stop at this plane's last byte even though five more could be read; a
        // larger one would make the next plane start in the wrong place.
        ASSERT_EQ(back.transform_inverse_dct(steps(quality, luma), stream, luma), *n) << side;
        const double limit = bound(steps(quality, luma));
        for (std::size_t i = 0; i < p.data().size(); ++i) {
          ASSERT_LE(std::abs(p.data()[i] - back.data()[i]), limit) << side << " q" << int(quality) << " " << i;
        }
      }
    }
  }
}

TEST(Plane, APlaneThatDoesNotFitIsReportedAndNothingPastTheOutputIsWritten) {
  Plane p(64, 64);
  std::mt19937 rng(3);
  for (auto& s : p.data()) s = static_cast<std::uint8_t>(rng());
  std::vector<std::uint8_t> big(1 << 16);
  const auto full = p.transform_dct(forward(kHighest, true), big, true);
  ASSERT_TRUE(full);
  std::vector<std::uint8_t> out(*full + 16, 0xEE);
  // One byte less than the plane needs. The check below begins at that missing byte and runs
  // through the 16 spare ones.
  const auto r = p.transform_dct(forward(kHighest, true), std::span(out).first(*full - 1), true);
  EXPECT_EQ(r, std::unexpected(TransformError::DoesNotFit));
  for (std::size_t i = *full - 1; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << i;
}

TEST(Plane, AnEmptyFactorListIsRefused) {
  std::vector<std::uint8_t> out(64);
  EXPECT_EQ(flat(8, 8, 1).transform_dct({}, out, true), std::unexpected(TransformError::FactorsTooShort));
  // One factor short of the 64 that a block needs, so a list that is merely too short is refused
  // like an empty one.
  const std::vector<float> short_list(63, 0.03125f);
  EXPECT_EQ(flat(8, 8, 1).transform_dct(short_list, out, true), std::unexpected(TransformError::FactorsTooShort));
}

TEST(Plane, TruncatedOrCorruptInputDecodesToTheEndWithoutReadingPastIt) {
  Plane p(64, 64);
  std::mt19937 rng(9);
  for (auto& s : p.data()) s = static_cast<std::uint8_t>(rng());
  const auto bytes = code(p, kHighest, true);
  for (std::size_t len : {std::size_t{0}, std::size_t{1}, bytes.size() / 3, bytes.size() - 1}) {
    std::vector<std::uint8_t> input(bytes.begin(), bytes.begin() + static_cast<long>(len));
    // Asks for storage of just len bytes, so that a read past the input also leaves the
    // allocation, where a memory checker can notice it.
    input.shrink_to_fit();
    Plane back(64, 64);
    EXPECT_LE(back.transform_inverse_dct(steps(kHighest, true), input, true), len);
  }
  const std::vector<std::uint8_t> bad(40, 0xFF);  // no block decodes: all stay at the first byte
  Plane back(16, 16);
  EXPECT_EQ(back.transform_inverse_dct(steps(kHighest, true), bad, true), 0u);
}

}  // namespace
