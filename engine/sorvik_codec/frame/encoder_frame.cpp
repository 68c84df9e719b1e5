/*
 * Holds one pixel buffer behind a reader-writer lock and the cursor in two atomics outside it.
 * Each update stores the cursor before it waits for the write lock, so a reader may see the new
 * cursor beside the old pixels. Readers take the shared lock and return copies.
 */
#include "sorvik_codec/frame/encoder_frame.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "sorvik_codec/primitives/qx_primitives.h"

namespace sorvik_codec::frame {

// The tile counts are read in the initialiser list and the frame is moved only in the body;
// `frame_` is declared first, so initialising it in the list would move the frame before they are
// read.
EncoderFrame::EncoderFrame(Frame frame, std::uint32_t cursor_x, std::uint32_t cursor_y)
    : cursor_x_(cursor_x),
      cursor_y_(cursor_y),
      tiles_wide_(frame.format.tiles_wide()),
      tiles_high_(frame.format.tiles_high()),
      tile_count_(tiles_wide_ * tiles_high_) {
  frame_ = std::make_shared<sorvik_utils::sync::RwLocked<Frame>>(std::move(frame));
}

void EncoderFrame::store_cursor(std::uint32_t x, std::uint32_t y) {
  // Each coordinate is atomic by itself, not the pair: a concurrent reader may see the new x with
  // the old y.
  cursor_x_.store(x, std::memory_order_relaxed);
  cursor_y_.store(y, std::memory_order_relaxed);
}

CursorPosition EncoderFrame::cursor() const {
  return CursorPosition{cursor_x_.load(std::memory_order_relaxed), cursor_y_.load(std::memory_order_relaxed)};
}

void EncoderFrame::update_data(std::span<const std::uint8_t> data, std::uint32_t cursor_x, std::uint32_t cursor_y) {
  store_cursor(cursor_x, cursor_y);
  auto guard = frame_->write();
  const auto n = std::min(guard->data.size(), data.size());
  // Skipped for zero bytes, since memcpy must not get a null pointer, which an empty span or
  // vector may hold.
  if (n > 0) std::memcpy(guard->data.data(), data.data(), n);
}

void EncoderFrame::update_data_with_subrect(std::span<const std::uint8_t> data, const TileRect& rect,
                                            const FrameFormat& source, std::uint32_t cursor_x,
                                            std::uint32_t cursor_y) {
  store_cursor(cursor_x, cursor_y);
  auto guard = frame_->write();
  // Tile column 2, row 1 lands at pixel (128, 64).
  QXPaste(rect.tile_column * kTileSide, rect.tile_row * kTileSide, rect.width, rect.height, source.bytes_per_row,
          guard->format.bytes_per_row, data.data(), guard->data.data());
}

void EncoderFrame::clear() {
  auto guard = frame_->write();
  std::fill(guard->data.begin(), guard->data.end(), std::uint8_t{0});
}

FrameFormat EncoderFrame::get_frame_format() const { return frame_->read()->format; }

std::pair<std::uint64_t, std::uint64_t> EncoderFrame::get_dimensions() const {
  auto guard = frame_->read();
  return {guard->format.width, guard->format.height};
}

void EncoderFrame::save_to_ppm(const std::filesystem::path& path) const {
  // Held until the file is written, so pixel writers wait for the disk too.
  auto guard = frame_->read();
  const auto& format = guard->format;
  const auto round_up = [](std::uint64_t v) -> std::uint64_t { return (static_cast<std::uint32_t>(v) + 63u) & ~63u; };
  // The header must count the padding, or the rows would shear: an aligned 100 × 50 frame is
  // written as 128 × 64.
  const auto w = format.aligned ? round_up(format.width) : format.width;
  const auto h = format.aligned ? round_up(format.height) : format.height;
  std::string out = fmt::format("P6\n{} {}\n255\n", w, h);
  const auto& data = guard->data;
  const std::size_t pixels = data.size() / 4;
  out.reserve(out.size() + pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) {
    // PPM wants red, green, blue; the buffer holds blue first, and alpha is dropped.
    out.push_back(static_cast<char>(data[i * 4 + 2]));
    out.push_back(static_cast<char>(data[i * 4 + 1]));
    out.push_back(static_cast<char>(data[i * 4]));
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) file.write(out.data(), static_cast<std::streamsize>(out.size()));
}

}  // namespace sorvik_codec::frame
