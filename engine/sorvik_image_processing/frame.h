// One whole captured frame in CPU memory, and the pooled form in which it is handed on.
// Ownership: a Frame owns its bytes; a SharedFrame owns one pooled Frame and gives it back to its
// pool when released. Both are plain values used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sorvik_image/padded_pixels_buffer.h"
#include "sorvik_image_processing/pool.h"

namespace sorvik_image_processing {

struct DisplaySize {
  std::size_t width = 0;
  std::size_t height = 0;
  bool operator==(const DisplaySize&) const = default;
};

// Tile coordinates (x, y) of a 64 × 64 tile.
using TilePosition = std::pair<std::uint32_t, std::uint32_t>;

struct Frame {
  std::vector<std::uint8_t> data;  // rows of `bytes_per_row` bytes, 4 bytes a pixel
  std::vector<TilePosition> dirty_tiles;
  DisplaySize target_size;
  std::size_t bytes_per_row = 0;
};

std::string debug_text(const DisplaySize& size);
std::string debug_text(const Frame& frame);
std::string display_text(const Frame& frame);

// What a consumer reads of a frame, whatever holds it.
class NativeFrame {
 public:
  // May throw: a pooled frame's release can fail its pool's invariant.
  virtual ~NativeFrame() noexcept(false) = default;
  virtual std::span<const std::uint8_t> frame_data() const = 0;
  virtual std::span<const TilePosition> dirty_tiles() const = 0;
  virtual DisplaySize target_size() const = 0;
  virtual std::size_t bytes_per_row() const = 0;
};

class SharedFrame final : public NativeFrame {
 public:
  explicit SharedFrame(pool::Acquired<Frame> acquired) : acquired_(std::move(acquired)) {}

  const Frame& frame() const { return acquired_.value(); }
  Frame& frame_mut() { return acquired_.value_mut(); }

  std::span<const std::uint8_t> frame_data() const override { return frame().data; }
  std::span<const TilePosition> dirty_tiles() const override { return frame().dirty_tiles; }
  DisplaySize target_size() const override { return frame().target_size; }
  std::size_t bytes_per_row() const override { return frame().bytes_per_row; }

  // A view of the frame's bytes as BGRA rows; valid while this frame lives unchanged.
  sorvik_image::PaddedPixelsBuffer<sorvik_image::Bgra8Format> pixels() const {
    return {frame_data(), target_size().width, target_size().height, bytes_per_row()};
  }

 private:
  pool::Acquired<Frame> acquired_;
};

inline std::string debug_text(const SharedFrame& frame) { return debug_text(frame.frame()); }
inline std::string display_text(const SharedFrame& frame) { return display_text(frame.frame()); }

}  // namespace sorvik_image_processing
