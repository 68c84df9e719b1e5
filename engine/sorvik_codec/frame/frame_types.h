// Small records that travel with a frame: the cursor position and the dirty rectangle to paste.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <fmt/core.h>

namespace sorvik_codec::frame {

// Cursor x and y in pixels of the frame.
struct CursorPosition {
  std::uint32_t x = 0;
  std::uint32_t y = 0;

  std::string debug() const { return fmt::format("CursorPosition({}, {})", x, y); }
  friend bool operator==(const CursorPosition&, const CursorPosition&) = default;
};

// Where a sub-rectangle of pixels goes: its top-left tile, and its size in pixels.
struct TileRect {
  std::size_t tile_column = 0;
  std::size_t tile_row = 0;
  std::size_t width = 0;
  std::size_t height = 0;

  friend bool operator==(const TileRect&, const TileRect&) = default;
};

}  // namespace sorvik_codec::frame
