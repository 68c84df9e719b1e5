/*
 * Checks the texts printed for frames and that a SharedFrame gives access to a pooled frame's own
 * bytes instead of a copy.
 */
#include "sorvik_image_processing/frame.h"

#include <gtest/gtest.h>

namespace sorvik_image_processing {
namespace {

// Two rows of 12 bytes, each with 2 × 4 = 8 bytes of pixels and 4 of padding.
Frame sample_frame() {
  Frame frame;
  frame.data.assign(2 * 12, 0);
  frame.dirty_tiles = {{0, 0}, {0, 1}, {1, 0}};
  frame.target_size = {2, 2};
  frame.bytes_per_row = 12;
  return frame;
}

TEST(Frame, Texts) {
  EXPECT_EQ(debug_text(DisplaySize{1920, 1080}), "DisplaySize { width: 1920, height: 1080 }");
  EXPECT_EQ(debug_text(sample_frame()),
            "Frame { target_size: DisplaySize { width: 2, height: 2 }, byte_size: 24, bytes_per_row: 12, "
            "dirty_tiles_len: 3, .. }");
  EXPECT_EQ(display_text(sample_frame()),
            "Frame { target_size: DisplaySize { width: 2, height: 2 }, bytes_per_row: 12, .. }");
}

TEST(SharedFrame, ReadsItsPooledFrameWithoutCopying) {
  // Declared before the SharedFrame, so the pool is still there when the frame is put back.
  pool::Pool<Frame, 1> frames([] { return sample_frame(); });
  SharedFrame shared(frames.acquire().value());
  // Byte 12 is the first of row 1 at this pitch, which is where the pixel view must find the 9.
  shared.frame_mut().data[12] = 9;
  EXPECT_EQ(shared.frame_data().data(), shared.frame().data.data());
  EXPECT_EQ(shared.dirty_tiles().size(), 3u);
  EXPECT_EQ(shared.target_size(), (DisplaySize{2, 2}));
  EXPECT_EQ(shared.bytes_per_row(), 12u);
  const auto pixels = shared.pixels();
  EXPECT_EQ(pixels.bytes().data(), shared.frame().data.data());
  EXPECT_EQ(pixels.row(1).front(), 9);
  EXPECT_EQ(debug_text(shared), debug_text(shared.frame()));
  EXPECT_EQ(display_text(shared), display_text(shared.frame()));
}

}  // namespace
}  // namespace sorvik_image_processing
