/*
 * Checks the padded row view from both sides: that rows are found by stride inside the caller's
 * own bytes, and that the constructor refuses sizes which cannot hold them.
 */
#include "sorvik_image/padded_pixels_buffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <vector>

namespace sorvik_image {
namespace {

TEST(PaddedPixelsBuffer, RowsSkipTheirPaddingWithoutCopying) {
  // Two full 12-byte rows plus the 8 pixel bytes of the last row make 32 bytes. Each byte then
  // holds its own index, so row 2 starts at 24 and ends with 31.
  std::vector<std::uint8_t> bytes(2 * 12 + 8);
  std::iota(bytes.begin(), bytes.end(), 0);
  const PaddedPixelsBuffer<Bgra8Format> view(bytes, 2, 3, 12);
  EXPECT_EQ(view.bytes().data(), bytes.data());
  EXPECT_EQ(view.row(1).data(), bytes.data() + 12);
  EXPECT_EQ(view.row(1).size(), 8u);
  EXPECT_EQ(view.row(2).back(), 31);
}

TEST(PaddedPixelsBuffer, RefusesBytesThatCannotHoldTheRows) {
  struct Case {
    std::size_t size, width, height, bytes_per_row;
    bool fits;
  };
  const Case cases[] = {
      {32, 2, 3, 12, true},   // the last row without its padding
      {31, 2, 3, 12, false},  // one byte short
      {16, 4, 1, 16, true},
      {16, 4, 1, 12, false},  // rows shorter than their pixels
      {0, 5, 0, 0, true},     // no rows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::vector<std::uint8_t> bytes(c.size);
    // Construction is wrapped in a lambda so that a throw happens inside the EXPECT macros.
    auto make = [&] { return PaddedPixelsBuffer<Bgra8Format>(bytes, c.width, c.height, c.bytes_per_row); };
    if (c.fits) {
      EXPECT_NO_THROW(make());
    } else {
      EXPECT_THROW(make(), std::invalid_argument);
    }
  }
}

}  // namespace
}  // namespace sorvik_image
