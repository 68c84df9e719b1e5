// Saving one captured frame as a PNG file, for the video capturer's print-next-capture command.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace sorvik_utils::images::macos {

// Writes the `width` x `height` pixels of `pixels` to `path` as an 8-bit RGB PNG (mode 0600, as a
// screen image may show private content; replaced atomically, so no half-written file is left).
// The geometry is the captured frame's: its width and height in pixels and its bytes per row.
// Row r starts at byte r * `bytes_per_row` and holds `width` pixels of 4 bytes in the order B, G,
// R, A; the bytes after `width` * 4 in each row are ignored, and so is the fourth byte of each
// pixel, since capture surfaces do not all fill it (a screen image is opaque).
// Never fails the caller: bad geometry, a short buffer or a failed write is logged as an error and
// nothing is written. Safe to call from any thread.
void save_png(std::string_view path, std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_row,
              std::span<const std::uint8_t> pixels);

}  // namespace sorvik_utils::images::macos
