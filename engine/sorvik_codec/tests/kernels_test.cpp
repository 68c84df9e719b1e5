// Every vector kernel set against the scalar reference, on random tiles from a fixed seed.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include "sorvik_codec/primitives/kernels.h"

namespace sorvik_codec::primitives {

// Test names and failure texts show a set by its name.
void PrintTo(const KernelSet& set, std::ostream* os) { *os << set.name; }

namespace {

// Takes the generator by reference, so that successive calls go on through the sequence and do not
// repeat the same bytes.
std::vector<std::uint8_t> random_bytes(std::size_t n, std::mt19937& rng) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// Each test gives ref and set the same input and wants identical bytes, with no tolerance.
// GoogleTest builds a new fixture for every test, so the generator restarts and each set sees the
// same data.
class Kernels : public ::testing::TestWithParam<KernelSet> {
 protected:
  const KernelSet& ref = kScalarKernels;
  const KernelSet& set = GetParam();
  std::mt19937 rng{0x5eed};
};

TEST_P(Kernels, ForwardColour) {
  // Counts such as 13 and 3 are not multiples of a vector width, so the leftover pixels must match
  // as well.
  for (std::size_t count : {4096u, 1024u, 256u, 64u, 72u, 13u, 3u}) {
    const auto bgra = random_bytes(count * 4, rng);
    // Both outputs start with the same filler, so a byte that only one kernel writes shows up as a
    // difference unless it happens to be 0xAA.
    std::vector<std::uint8_t> a(count * 3, 0xAA), b(count * 3, 0xAA);
    ref.to_ycocg(bgra.data(), a.data(), a.data() + count, a.data() + 2 * count, count);
    set.to_ycocg(bgra.data(), b.data(), b.data() + count, b.data() + 2 * count, count);
    EXPECT_EQ(a, b) << count;
  }
  for (std::size_t side : {64u, 32u, 16u, 8u, 12u, 5u}) {
    // Chroma sides are halved and rounded down: side 5 has 25 luma samples but only 2 × 2 in each
    // chroma plane, 33 bytes in all.
    const std::size_t count = side * side, chroma = (side / 2) * (side / 2);
    const auto bgra = random_bytes(count * 4, rng);
    std::vector<std::uint8_t> a(count + 2 * chroma, 0xAA), b(count + 2 * chroma, 0xAA);
    ref.to_ycocg_downsample(bgra.data(), a.data(), a.data() + count, a.data() + count + chroma, count, side);
    set.to_ycocg_downsample(bgra.data(), b.data(), b.data() + count, b.data() + count + chroma, count, side);
    EXPECT_EQ(a, b) << side;
  }
}

TEST_P(Kernels, InverseColour) {
  for (std::size_t count : {4096u, 1024u, 256u, 64u, 48u, 13u}) {
    const auto planes = random_bytes(count * 3, rng);
    std::vector<std::uint8_t> a(count * 4), b(count * 4);
    ref.from_ycocg(planes.data(), planes.data() + count, planes.data() + 2 * count, a.data(), count);
    set.from_ycocg(planes.data(), planes.data() + count, planes.data() + 2 * count, b.data(), count);
    EXPECT_EQ(a, b) << count;
  }
  for (std::size_t side : {64u, 32u, 16u, 8u, 5u}) {
    // With side 5 the two chroma samples per row cover four columns, so both kernels must treat
    // the fifth row and column alike.
    const std::size_t count = side * side, chroma = (side / 2) * (side / 2);
    const auto planes = random_bytes(count + 2 * chroma, rng);
    std::vector<std::uint8_t> a(count * 4), b(count * 4);
    ref.from_ycocg_upsample(planes.data(), planes.data() + count, planes.data() + count + chroma, a.data(), count, side);
    set.from_ycocg_upsample(planes.data(), planes.data() + count, planes.data() + count + chroma, b.data(), count, side);
    EXPECT_EQ(a, b) << side;
  }
}

TEST_P(Kernels, BoxAndReplication) {
  for (std::size_t k : {2u, 4u, 8u}) {
    const auto tile = random_bytes(16'384, rng);
    std::vector<std::uint8_t> a(16'384, 0), b(16'384, 0);
    ref.box_down(tile.data(), a.data(), k);
    set.box_down(tile.data(), b.data(), k);
    EXPECT_EQ(a, b) << "down by " << k;
    // Writes over the results of box_down. The buffers were equal if that check passed, so bytes
    // left alone here cannot cause a mismatch.
    ref.replicate_up(tile.data(), a.data(), k);
    set.replicate_up(tile.data(), b.data(), k);
    EXPECT_EQ(a, b) << "up by " << k;
  }
}

TEST_P(Kernels, AreaAndBilinear) {
  struct Size {
    std::size_t sh, sw, dh, dw;
  };
  // Covers an even halving, ratios that are not whole numbers such as 64 to 21, unequal sides, and
  // an enlargement from 24 to 64, which area_down must handle too.
  for (const auto& s : {Size{64, 64, 32, 32}, Size{64, 64, 21, 21}, Size{64, 64, 24, 24}, Size{64, 48, 16, 12},
                        Size{24, 24, 64, 64}, Size{7, 9, 5, 4}, Size{3, 3, 1, 1}}) {
    SCOPED_TRACE(::testing::Message() << s.sh << "x" << s.sw << " to " << s.dh << "x" << s.dw);
    const auto src = random_bytes(s.sh * s.sw * 4, rng);
    std::vector<std::uint8_t> a(s.dh * s.dw * 4, 0xAA), b(s.dh * s.dw * 4, 0xAA);
    ref.area_down(src.data(), s.sh, s.sw, a.data(), s.dh, s.dw);
    set.area_down(src.data(), s.sh, s.sw, b.data(), s.dh, s.dw);
    EXPECT_EQ(a, b) << "area";
    ref.bilinear(src.data(), s.sh, s.sw, a.data(), s.dh, s.dw);
    set.bilinear(src.data(), s.sh, s.sw, b.data(), s.dh, s.dw);
    EXPECT_EQ(a, b) << "bilinear";
  }
}

// Skips the first set, which is the scalar one, as it would only be compared with itself. The list
// must not be empty, or begin() + 1 would be out of range.
std::vector<KernelSet> vector_sets() {
  const auto all = kernel_sets();
  return std::vector<KernelSet>(all.begin() + 1, all.end());
}

INSTANTIATE_TEST_SUITE_P(VectorSets, Kernels, ::testing::ValuesIn(vector_sets()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });
// Where only the scalar set exists, the parameter list is empty, and GoogleTest would otherwise
// report the suite as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Kernels);

TEST(KernelSets, ScalarFirstAndTheBestActive) {
  const auto sets = kernel_sets();
  ASSERT_FALSE(sets.empty());
  EXPECT_EQ(sets.front().name, "scalar");
  // The sets are ordered with the preferred one last, so a new set's place in the list decides
  // whether it becomes active.
  EXPECT_EQ(active_kernels().name, sets.back().name);
#if defined(__x86_64__)
  EXPECT_GE(sets.size(), 2u);  // SSE2 is part of every x86-64 processor
#endif
}

}  // namespace
}  // namespace sorvik_codec::primitives
