/*
 * Checks the geometry, zero fill and use count of frame buffers, each test on buffers it creates
 * itself.
 */
#include "platform/iosurface/frame_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace platform::iosurface {
namespace {

TEST(FrameBuffer, SizesAndPitch) {
  struct Case {
    std::size_t width, height, asked_pitch, pitch;
  };
  // An asked pitch of 0 gives packed rows, 1920 × 4 = 7680; 64 exceeds the 3 × 4 = 12 needed and
  // is kept; 4 falls short of 5 × 4 = 20 and is raised to it.
  for (const Case& c : {Case{1920, 1080, 0, 7680}, Case{3, 2, 64, 64}, Case{5, 1, 4, 20}}) {
    auto buffer = FrameBuffer::create(c.width, c.height, c.asked_pitch);
    EXPECT_EQ(buffer->width(), c.width);
    EXPECT_EQ(buffer->height(), c.height);
    EXPECT_EQ(buffer->bytes_per_row(), c.pitch);
    EXPECT_EQ(buffer->byte_size(), c.pitch * c.height);
    EXPECT_EQ(buffer->pixel_format(), kPixelFormatBGRA);
    EXPECT_TRUE(std::all_of(buffer->data(), buffer->data() + buffer->byte_size(), [](auto b) { return b == 0; }));
  }
}

TEST(FrameBuffer, UseCountNeverGoesBelowZero) {
  auto buffer = FrameBuffer::create(4, 4);
  EXPECT_FALSE(buffer->in_use());
  buffer->increment_use_count();
  buffer->increment_use_count();
  EXPECT_EQ(buffer->use_count(), 2);
  buffer->decrement_use_count();
  EXPECT_TRUE(buffer->in_use());
  buffer->decrement_use_count();
  // One decrement more than there were increments: the count must stay at 0, not reach -1.
  buffer->decrement_use_count();
  EXPECT_EQ(buffer->use_count(), 0);
}

}  // namespace
}  // namespace platform::iosurface
