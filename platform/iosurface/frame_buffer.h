// One captured screen image: BGRA pixels, 4 bytes each, rows `bytes_per_row()` apart. Shared by
// std::shared_ptr between the capture source and its readers; the pixel block lives as long as the
// last reference. The use count says whether a reader still holds the pixels (the capture source
// does not reuse a buffer in use). Size and format never change; the use count is atomic, the
// pixels are guarded by whoever writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <memory>
#include <shared_mutex>

namespace platform::iosurface {

// The four-character code 'BGRA'.
inline constexpr std::uint32_t kPixelFormatBGRA = 0x42475241;
inline constexpr std::size_t kBytesPerPixel = 4;

class FrameBuffer {
 public:
  // Zero-filled. `bytes_per_row` 0 means width × 4; a smaller non-zero value is raised to it.
  static std::shared_ptr<FrameBuffer> create(std::size_t width, std::size_t height, std::size_t bytes_per_row = 0);

  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;
  ~FrameBuffer();

  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  std::size_t bytes_per_row() const { return bytes_per_row_; }
  std::uint32_t pixel_format() const { return kPixelFormatBGRA; }
  std::size_t byte_size() const { return bytes_per_row_ * height_; }

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::uint8_t* row(std::size_t y) { return data_ + y * bytes_per_row_; }
  const std::uint8_t* row(std::size_t y) const { return data_ + y * bytes_per_row_; }

  void increment_use_count();
  void decrement_use_count();  // never below zero
  std::int32_t use_count() const;
  bool in_use() const { return use_count() > 0; }

  std::shared_mutex& pixels_lock() const { return pixels_lock_; }

 private:
  struct Private {};

 public:
  FrameBuffer(Private, std::size_t width, std::size_t height, std::size_t bytes_per_row);

 private:
  std::size_t width_, height_, bytes_per_row_;
  std::uint8_t* data_;
  std::atomic<std::int32_t> use_count_{0};
  mutable std::shared_mutex pixels_lock_;
};

}  // namespace platform::iosurface
