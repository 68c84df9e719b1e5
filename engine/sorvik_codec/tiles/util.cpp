/*
 * Cuts n×n sample blocks out of a plane and maps a tile to a worker group. An 8×8 block of single
 * bytes that fits in the plane goes to primitives::block8; others are copied row by row with
 * clipped lengths.
 */
#include "sorvik_codec/tiles/util.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstring>

#include "sorvik_codec/fatal.h"
#include "sorvik_codec/num_cpus.h"
#include "sorvik_codec/primitives/block8.h"

namespace sorvik_codec::tiles::util {

namespace {
constexpr std::string_view kUtilTarget = "sorvik_codec::tiles::util";
}

bool cut_block(std::size_t bx, std::size_t by, std::size_t n, std::size_t stride, std::size_t bytes_per_sample,
               std::span<const std::uint8_t> source, std::span<std::uint8_t, 64> block) {
  // With n = 8, bx = 2, by = 1, stride 64 and one byte per sample this is 8 × (2 + 64) = 528: row
  // 8, column 16.
  const std::size_t start = n * (bx * bytes_per_sample + by * stride);
  // A start equal to the size passes: nothing is copied, and an 8×8 single-byte block comes out as
  // zeros and answers true.
  if (start > source.size()) {
    fatal(kUtilTarget, fmt::format("range start index {} out of range for slice of length {}", start, source.size()));
  }
  const std::size_t row_length = stride * bytes_per_sample;
  if (n == 0 || row_length == 0) fatal(kUtilTarget, "chunk size must be non-zero");
  const auto rest = source.subspan(start);
  // The eighth row starts at 7 × stride and needs only 8 bytes, not a full stride.
  if (n == 8 && bytes_per_sample == 1 && rest.size() >= 7 * stride + 8) {
    return primitives::block8::cut(rest.data(), stride, block.data());
  }
  const std::size_t block_row = n * bytes_per_sample;
  if (n == 8 && bytes_per_sample == 1) std::fill(block.begin(), block.end(), std::uint8_t{0});
  for (std::size_t r = 0; r < n; ++r) {
    const std::size_t from = r * row_length, to = r * block_row;
    if (from >= rest.size() || to >= block.size()) break;
    const std::size_t len = std::min({block_row, rest.size() - from, block.size() - to});
    std::memcpy(block.data() + to, rest.data() + from, len);
  }
  if (n == 8 && bytes_per_sample == 1) {
    return std::all_of(block.begin(), block.end(), [&](std::uint8_t b) { return b == block[0]; });
  }
  return false;
}

std::size_t parallel_thread_group_index(std::size_t a, std::size_t b, std::size_t c) {
  return (a + b * c) % configured_num_cpus();
}

}  // namespace sorvik_codec::tiles::util
