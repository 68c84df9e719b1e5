// The encoder's one long-lived frame buffer. Pixel writers (update_data*, clear) take the lock
// exclusively, readers (format, dimensions, the PPM dump, the compressor and H.264 threads through
// `frame()`) share it. The pixels are shared by reference count: every holder of `frame()` keeps
// them alive. The cursor is written only by the submitting thread; tile counts never change.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <utility>

#include "sorvik_codec/frame/frame_format.h"
#include "sorvik_codec/frame/frame_types.h"
#include "sorvik_utils/sync/rwlock.h"

namespace sorvik_codec::frame {

using SharedFrame = std::shared_ptr<sorvik_utils::sync::RwLocked<Frame>>;

class EncoderFrame {
 public:
  EncoderFrame(Frame frame, std::uint32_t cursor_x, std::uint32_t cursor_y);

  // Copies min(buffer, data) bytes to the start of the buffer; the rest stays as it was.
  void update_data(std::span<const std::uint8_t> data, std::uint32_t cursor_x, std::uint32_t cursor_y);
  // Pastes `rect` (source rows one source.bytes_per_row apart from byte 0 of `data`) at pixel
  // (tile column × 64, tile row × 64). Unchecked: the rectangle must lie inside both buffers.
  void update_data_with_subrect(std::span<const std::uint8_t> data, const TileRect& rect, const FrameFormat& source,
                                std::uint32_t cursor_x, std::uint32_t cursor_y);
  void clear();

  FrameFormat get_frame_format() const;
  std::pair<std::uint64_t, std::uint64_t> get_dimensions() const;
  // Binary PPM of the whole buffer, padding included; a failure to write is ignored.
  void save_to_ppm(const std::filesystem::path& path) const;

  const SharedFrame& frame() const { return frame_; }
  CursorPosition cursor() const;
  std::uint32_t tiles_wide() const { return tiles_wide_; }
  std::uint32_t tiles_high() const { return tiles_high_; }
  std::uint32_t tile_count() const { return tile_count_; }

 private:
  void store_cursor(std::uint32_t x, std::uint32_t y);

  SharedFrame frame_;
  std::atomic<std::uint32_t> cursor_x_;
  std::atomic<std::uint32_t> cursor_y_;
  std::uint32_t tiles_wide_;
  std::uint32_t tiles_high_;
  std::uint32_t tile_count_;
};

}  // namespace sorvik_codec::frame
