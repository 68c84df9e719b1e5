// The host-readable buffers that receive a frame's dirty rectangle: one frame's size with rows
// padded to 256 bytes, so that any rectangle fits with row r at byte r × bytes_per_row. An engine
// keeps two in a pool; a buffer in use is an Acquired handle that gives it back when released.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/metal/diff_device.h"
#include "sorvik_image_processing/pool.h"

namespace sorvik_image_processing::gpu {

inline constexpr std::string_view kDirtyRectBufferLabel = "Dirty Rect Staging Buffer";
inline constexpr std::uint64_t kCopyRowAlignment = 256;

// 4 × width rounded up to a multiple of 256.
std::uint64_t dirty_rect_bytes_per_row(std::uint64_t width);

struct DirtyRectBuffer {
  platform::metal::Buffer buffer;
  std::uint64_t bytes_per_row = 0;

  // height × bytes_per_row bytes, MAP_READ and COPY_DST, unmapped.
  static DirtyRectBuffer create(platform::metal::DiffDevice& device, std::uint64_t width, std::uint64_t height);
};

inline constexpr std::size_t kDirtyRectBuffers = 2;
using DirtyRectPool = pool::Pool<DirtyRectBuffer, kDirtyRectBuffers>;
using AcquiredDirtyRectBuffer = pool::Acquired<DirtyRectBuffer>;

}  // namespace sorvik_image_processing::gpu
