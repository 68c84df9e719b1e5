// The row-by-row walk shared by every kernel, instantiated once per instruction set: each
// kernel's translation unit includes this under its own target options. Everything here has
// internal linkage so that no copy compiled for a wider instruction set can stand in for another
// translation unit's copy at link time. Include it after every standard header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/metal/internal/tile_kernels.h"

namespace platform::metal::internal {
namespace {

constexpr std::size_t kScanTile = 64;

// Pixels [from, to) of a tile's row; the corners of a 4 × 4 block are its columns 0 and 3.
inline bool pixels_differ(const std::uint8_t* a, const std::uint8_t* b, std::size_t from, std::size_t to,
                          bool block_corners) {
  for (std::size_t p = from; p < to; ++p) {
    if (block_corners && (p & 3) != 0 && (p & 3) != 3) continue;
    std::uint32_t x, y;
    std::memcpy(&x, a + p * 4, 4);
    std::memcpy(&y, b + p * 4, 4);
    if (x != y) return true;
  }
  return false;
}

template <typename Kernel, bool kBlockCorners>
[[gnu::always_inline]] inline bool row_differs(const std::uint8_t* a, const std::uint8_t* b, std::size_t pixels) {
  return Kernel::template rows_differ<kBlockCorners>(a, b, pixels);
}

// Kernel::rows_differ<block corners>(a, b, pixels): one tile's row, at most 64 pixels, starting at
// a tile's first column.
template <typename Kernel, bool kBlockCorners>
void scan_tiles(const ScanArgs& s) {
  const std::size_t tiles_x = (s.width + kScanTile - 1) / kScanTile;
  for (std::size_t y = 0; y < s.height; ++y) {
    if (kBlockCorners && (y & 3) != 0 && (y & 3) != 3) continue;
    std::uint32_t* row_flags = s.flags + (y / kScanTile) * tiles_x;
    const std::uint8_t* current = s.current + y * s.current_pitch;
    const std::uint8_t* reference = s.reference + y * s.reference_pitch;
    for (std::size_t tx = 0; tx < tiles_x; ++tx) {
      if (row_flags[tx] != 0) continue;  // already dirty: its other rows cannot change that
      const std::size_t x0 = tx * kScanTile;
      const std::size_t pixels = s.width - x0 < kScanTile ? s.width - x0 : kScanTile;
      // Whole tiles take a copy of the kernel with a constant count, unrolled without bound checks.
      const bool differs = pixels == kScanTile ? row_differs<Kernel, kBlockCorners>(current + x0 * 4, reference + x0 * 4, kScanTile)
                                               : row_differs<Kernel, kBlockCorners>(current + x0 * 4, reference + x0 * 4, pixels);
      if (differs) row_flags[tx] = 1;
    }
  }
}

template <typename Kernel>
void scan_tiles(const ScanArgs& s, bool block_corners) {
  if (block_corners) {
    scan_tiles<Kernel, true>(s);
  } else {
    scan_tiles<Kernel, false>(s);
  }
}

}  // namespace
}  // namespace platform::metal::internal
