// What an encoder reads of any captured frame: the whole frame's geometry, the changed rectangle
// (its top-left tile and its size in pixels), a copy of the per-tile dirty flags and a view of the
// rectangle's pixels. The view borrows the submission and must not outlive it; a submission is
// owned by one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "sorvik_image/padded_pixels_buffer.h"
#include "sorvik_image/pixel_format.h"

namespace sorvik_image {

// The dirty rectangle: the column and row of its top-left 64 × 64 tile, its size in pixels.
struct SubmittedRect {
  std::uint64_t tile_x = 0, tile_y = 0;
  std::uint64_t width = 0, height = 0;
  bool operator==(const SubmittedRect&) const = default;
};

class FrameSubmission {
 public:
  // Releasing a submission gives its buffers back; that may fail a "bug: " assertion (thrown as
  // std::logic_error), as the release of a pooled value may.
  virtual ~FrameSubmission() noexcept(false) = default;

  // A fresh copy of the flags, one per tile of the frame, row by row; non-zero marks a dirty tile.
  virtual std::vector<std::uint32_t> frame_tiles() const = 0;
  // The rectangle's pixels: row r starts at byte r × bytes_per_row of the view.
  virtual PaddedPixelsBuffer<Bgra8Format> data() const = 0;

  virtual std::uint64_t target_width() const = 0;
  virtual std::uint64_t target_height() const = 0;
  virtual std::uint64_t bytes_per_pixel() const = 0;
  virtual std::uint64_t bytes_per_row() const = 0;
  virtual SubmittedRect dirty_rect() const = 0;
};

}  // namespace sorvik_image
