// Typed views of mapped buffers: the tile flags in the mapped staging buffer (TilesArray,
// TilesData) and the dirty rectangle's pixels in a mapped pooled buffer (DirtyArea, DirtyPixels).
// An array or area owns its mapping: releasing it unmaps (and gives a pooled buffer back); a view
// borrows its owner and must not outlive it. A DirtyArea may be released on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "sorvik_image_processing/gpu/mapped_buffer.h"
#include "sorvik_image_processing/gpu/tile_grid.h"

namespace sorvik_image_processing::gpu {

class TilesArray;

class TilesData {
 public:
  // The first tile-count words of the mapped range.
  std::span<const std::uint32_t> words() const { return words_; }
  const TilesArray& array() const { return *array_; }

 private:
  friend class TilesArray;
  TilesData(std::span<const std::uint32_t> words, const TilesArray& array) : words_(words), array_(&array) {}
  std::span<const std::uint32_t> words_;
  const TilesArray* array_;
};

class TilesArray {
 public:
  TilesArray(MappedBuffer<platform::metal::Buffer> staging, std::uint64_t tile_count)
      : staging_(std::move(staging)), tile_count_(tile_count) {}
  TilesArray(TilesArray&&) noexcept = default;

  // Throws std::logic_error when the mapped range holds fewer than tile-count words.
  TilesData data() const;
  std::uint64_t tile_count() const { return tile_count_; }

 private:
  MappedBuffer<platform::metal::Buffer> staging_;
  std::uint64_t tile_count_;
};

// The list of the flags: "[0, 1, 0]".
std::string debug_text(const TilesData& data);
std::string debug_text(const TilesArray& array);

class DirtyArea;

// The whole mapped buffer; the rectangle's pixels are the first width × 4 bytes of each of its
// first height rows, BGRA. The rest holds what earlier frames left there.
struct DirtyPixels {
  std::span<const std::uint8_t> bytes;
  const DirtyArea* area = nullptr;
  std::uint64_t width = 0, height = 0, bytes_per_row = 0;
};

inline std::string debug_text(const DirtyPixels&) { return "DirtyPixels"; }

class DirtyArea {
 public:
  DirtyArea(MappedBuffer<AcquiredDirtyRectBuffer> mapped, DirtyRect rect, std::uint64_t bytes_per_row)
      : mapped_(std::move(mapped)), rect_(rect), bytes_per_row_(bytes_per_row) {}
  DirtyArea(DirtyArea&&) noexcept = default;

  DirtyPixels pixels() const { return {mapped_.view(), this, rect_.width, rect_.height, bytes_per_row_}; }
  const DirtyRect& rect() const { return rect_; }
  std::uint64_t bytes_per_row() const { return bytes_per_row_; }
  // The pooled buffer this area holds.
  const platform::metal::Buffer& buffer() const { return buffer_ref(mapped_.holder()); }

 private:
  MappedBuffer<AcquiredDirtyRectBuffer> mapped_;
  DirtyRect rect_;
  std::uint64_t bytes_per_row_;
};

}  // namespace sorvik_image_processing::gpu
