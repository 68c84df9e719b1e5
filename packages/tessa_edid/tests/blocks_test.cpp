/*
 * Checks that the checksum byte brings the sum of a block to zero modulo 256, and that the checker
 * accepts it.
 */
#include "tessa_edid/blocks.h"

#include <gtest/gtest.h>

#include <array>

namespace tessa_edid::blocks {
namespace {

TEST(Checksum, CalcMakesTheSumZeroAndCheckAgrees) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::uint8_t expected;
  };
  const Case cases[] = {
      {{}, 0x00}, {{0x00}, 0x00}, {{0x01}, 0xFF}, {{0xFF}, 0x01}, {{0x80, 0x80}, 0x00}, {{0x12, 0x34, 0x56}, 0x64},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checksum_calc(c.bytes), c.expected);
    auto with = c.bytes;
    with.push_back(c.expected);
    EXPECT_TRUE(checksum_check(with));
  }
  // No bytes sum to zero, so empty input passes.
  EXPECT_TRUE(checksum_check({}));
  const std::array<std::uint8_t, 2> bad = {0x01, 0x00};
  EXPECT_FALSE(checksum_check(bad));
}

}  // namespace
}  // namespace tessa_edid::blocks
