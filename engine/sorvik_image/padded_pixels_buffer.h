// A borrowed view of pixel rows that may be padded: `height` rows of `width` pixels, each row
// `bytes_per_row` bytes after the previous one. The view never copies nor owns the bytes; whoever
// made it keeps them alive and unchanged while it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "sorvik_image/pixel_format.h"

namespace sorvik_image {

namespace internal {
// Throws std::invalid_argument unless `size` bytes hold every row of the view.
void check_padded_rows(std::size_t size, std::size_t width, std::size_t height, std::size_t bytes_per_row,
                       std::size_t bytes_per_pixel);
}  // namespace internal

template <typename Format>
class PaddedPixelsBuffer {
 public:
  PaddedPixelsBuffer(std::span<const std::uint8_t> bytes, std::size_t width, std::size_t height,
                     std::size_t bytes_per_row)
      : bytes_(bytes), width_(width), height_(height), bytes_per_row_(bytes_per_row) {
    internal::check_padded_rows(bytes.size(), width, height, bytes_per_row, Format::kBytesPerPixel);
  }

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  std::size_t bytes_per_row() const { return bytes_per_row_; }
  // The pixels of row `y`, without its padding.
  std::span<const std::uint8_t> row(std::size_t y) const {
    return bytes_.subspan(y * bytes_per_row_, width_ * Format::kBytesPerPixel);
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t width_, height_, bytes_per_row_;
};

}  // namespace sorvik_image
