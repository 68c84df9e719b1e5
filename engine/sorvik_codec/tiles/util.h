// Helpers of the tile layer over planes: the checked 8×8 block cut of the forward transform, and
// the worker-group index of a tile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sorvik_codec::tiles::util {

// Copies the n×n block at byte n × (bx × bytes_per_sample + by × stride) of `source` into `block`,
// packed. For n = 8 with one byte per sample it answers whether all 64 bytes are equal (a block
// that runs past the plane is padded with zeros first); other sizes copy row by row, each row cut
// to what is left of the source and of the block, and answer false. A start beyond the source,
// n = 0 or stride × bytes_per_sample = 0 are programming errors and end the process.
bool cut_block(std::size_t bx, std::size_t by, std::size_t n, std::size_t stride, std::size_t bytes_per_sample,
               std::span<const std::uint8_t> source, std::span<std::uint8_t, 64> block);

// (a + b × c) modulo the number of logical processors.
std::size_t parallel_thread_group_index(std::size_t a, std::size_t b, std::size_t c);

}  // namespace sorvik_codec::tiles::util
