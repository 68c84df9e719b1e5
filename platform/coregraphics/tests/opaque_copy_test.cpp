#include "platform/coregraphics/opaque_copy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace platform::coregraphics {
namespace {

// Lengths around the 16-pixel steps, so that both the vector body and the scalar tail are run;
// the source's fourth bytes hold anything, as the X server leaves them.
TEST(OpaqueCopy, CopiesColourAndSetsAlphaAtEveryLengthWithoutTouchingPastTheEnd) {
  for (const std::size_t pixels : {0u, 1u, 3u, 15u, 16u, 17u, 31u, 32u, 33u, 1920u}) {
    SCOPED_TRACE(pixels);
    std::vector<std::uint8_t> from(4 * pixels);
    for (std::size_t i = 0; i < from.size(); ++i) from[i] = static_cast<std::uint8_t>(i * 37 + 11);
    std::vector<std::uint8_t> to(4 * pixels + 4, 0x5A);
    copy_opaque(from.data(), to.data(), pixels);
    for (std::size_t p = 0; p < pixels; ++p) {
      for (std::size_t c = 0; c < 3; ++c) ASSERT_EQ(to[4 * p + c], from[4 * p + c]) << "pixel " << p;
      ASSERT_EQ(to[4 * p + 3], 0xFF) << "pixel " << p;
    }
    for (std::size_t i = 4 * pixels; i < to.size(); ++i) EXPECT_EQ(to[i], 0x5A) << "byte " << i << " past the end";
  }
}

}  // namespace
}  // namespace platform::coregraphics
