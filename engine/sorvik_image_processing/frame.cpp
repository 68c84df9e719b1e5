/*
 * Formats frames and their sizes as text for people to read, giving counts and dimensions but
 * never the pixel bytes, so the output stays short however large the frame is. Doubled braces
 * print as single ones.
 */
#include "sorvik_image_processing/frame.h"

#include <fmt/format.h>

namespace sorvik_image_processing {

std::string debug_text(const DisplaySize& size) {
  return fmt::format("DisplaySize {{ width: {}, height: {} }}", size.width, size.height);
}

std::string debug_text(const Frame& frame) {
  return fmt::format("Frame {{ target_size: {}, byte_size: {}, bytes_per_row: {}, dirty_tiles_len: {}, .. }}",
                     debug_text(frame.target_size), frame.data.size(), frame.bytes_per_row,
                     frame.dirty_tiles.size());
}

std::string display_text(const Frame& frame) {
  return fmt::format("Frame {{ target_size: {}, bytes_per_row: {}, .. }}", debug_text(frame.target_size),
                     frame.bytes_per_row);
}

}  // namespace sorvik_image_processing
