#include "sorvik_image/padded_pixels_buffer.h"

#include <stdexcept>

namespace sorvik_image::internal {

void check_padded_rows(std::size_t size, std::size_t width, std::size_t height, std::size_t bytes_per_row,
                       std::size_t bytes_per_pixel) {
  if (height == 0) return;
  if (bytes_per_row < width * bytes_per_pixel) throw std::invalid_argument("rows are shorter than their pixels");
  // The last row needs only its pixels, not its padding.
  if (size < (height - 1) * bytes_per_row + width * bytes_per_pixel)
    throw std::invalid_argument("the bytes do not hold every row");
}

}  // namespace sorvik_image::internal
