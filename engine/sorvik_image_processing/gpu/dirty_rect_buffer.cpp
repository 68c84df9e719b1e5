/*
 * Sizes and creates the buffers that receive dirty rectangles, storing the padded row length
 * beside each buffer so that later steps need not work it out again.
 */
#include "sorvik_image_processing/gpu/dirty_rect_buffer.h"

namespace sorvik_image_processing::gpu {

std::uint64_t dirty_rect_bytes_per_row(std::uint64_t width) {
  const std::uint64_t unpadded = width * platform::metal::kBytesPerPixel;
  // Width 65 gives 260 bytes, and (260 + 255) / 256 = 2 makes 512; width 64 stays at 256.
  return (unpadded + kCopyRowAlignment - 1) / kCopyRowAlignment * kCopyRowAlignment;
}

DirtyRectBuffer DirtyRectBuffer::create(platform::metal::DiffDevice& device, std::uint64_t width,
                                        std::uint64_t height) {
  const std::uint64_t bytes_per_row = dirty_rect_bytes_per_row(width);
  return {device.create_buffer({std::string(kDirtyRectBufferLabel), height * bytes_per_row,
                                platform::metal::kBufferMapRead | platform::metal::kBufferCopyDst}),
          bytes_per_row};
}

}  // namespace sorvik_image_processing::gpu
