/*
 * Allocates the zeroed pixel block of a frame and keeps its atomic use count. The block is freed
 * with the object, whatever the count says.
 */
#include "platform/iosurface/frame_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace platform::iosurface {

namespace {
// Rows start on cache lines, so vector loads of a row never straddle one needlessly.
constexpr std::size_t kAlignment = 64;
}  // namespace

std::shared_ptr<FrameBuffer> FrameBuffer::create(std::size_t width, std::size_t height, std::size_t bytes_per_row) {
  return std::make_shared<FrameBuffer>(Private{}, width, height, std::max(bytes_per_row, width * kBytesPerPixel));
}

FrameBuffer::FrameBuffer(Private, std::size_t width, std::size_t height, std::size_t bytes_per_row)
    : width_(width), height_(height), bytes_per_row_(bytes_per_row) {
  // aligned_alloc wants a multiple of the alignment: 3 rows of 40 bytes make 120, rounded up to
  // 128. An empty image still gets 64 bytes, so data() is not null.
  const std::size_t size = std::max<std::size_t>((bytes_per_row * height + kAlignment - 1) / kAlignment * kAlignment,
                                                 kAlignment);
  data_ = static_cast<std::uint8_t*>(std::aligned_alloc(kAlignment, size));
  if (data_ == nullptr) throw std::bad_alloc();
  std::memset(data_, 0, size);
}

FrameBuffer::~FrameBuffer() { std::free(data_); }

void FrameBuffer::increment_use_count() { use_count_.fetch_add(1, std::memory_order_acq_rel); }

void FrameBuffer::decrement_use_count() {
  std::int32_t count = use_count_.load(std::memory_order_acquire);
  // A failed exchange reloads `count`, so the zero check is repeated on the fresh value and racing
  // decrements cannot push it below zero.
  while (count > 0 && !use_count_.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
  }
}

std::int32_t FrameBuffer::use_count() const { return use_count_.load(std::memory_order_acquire); }

}  // namespace platform::iosurface
