// The 8×8 single-byte block moved as eight 64-bit words: shared by the C block primitives and
// the tile layer's cut_block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sorvik_codec::primitives::block8 {

// Copies the block whose first row starts at `from` (rows `stride` apart) into 64 packed bytes;
// true when all 64 bytes are equal.
inline bool cut(const std::uint8_t* from, std::size_t stride, std::uint8_t* to) {
  const std::uint64_t fill = from[0] * 0x0101010101010101ull;
  std::uint64_t differs = 0;
  for (std::size_t r = 0; r < 8; ++r) {
    std::uint64_t row;
    std::memcpy(&row, from + r * stride, 8);
    std::memcpy(to + r * 8, &row, 8);
    differs |= row ^ fill;
  }
  return differs == 0;
}

inline void paste(const std::uint8_t* from, std::uint8_t* to, std::size_t stride) {
  for (std::size_t r = 0; r < 8; ++r) std::memcpy(to + r * stride, from + r * 8, 8);
}

}  // namespace sorvik_codec::primitives::block8
