/*
 * Decodes a block of any level, compresses the result at level two and requires that block to
 * decode to the same bytes through the same any-level entry.
 */
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "../require.h"
#include "sorvik_codec/fastlz/fastlz.h"

using sorvik_fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fastlz = sorvik_codec::fastlz;
  std::vector<std::uint8_t> input(data, data + size);
  std::vector<std::uint8_t> out(65536);
  const auto n = fastlz::decompress_any_level(input, out);
  if (!n) return 0;
  require(*n <= out.size(), "decompressed length within the output");
  // A 4-byte block may give at most 1,020 bytes, and an empty one none. From 258 input bytes on,
  // the 65,536-byte buffer is the tighter limit.
  require(*n <= input.size() * 255, "no more than 255 bytes per block byte");
  const std::span<const std::uint8_t> decoded(out.data(), *n);
  std::vector<std::uint8_t> block(fastlz::max_compressed_size(*n));
  const auto m = fastlz::compress(decoded, block, fastlz::Level::Two);
  require(m.has_value(), "the compressor fits its bound");
  block.resize(*m);
  std::vector<std::uint8_t> again(*n);
  const auto k = fastlz::decompress_any_level(block, again);
  require(k.has_value() && *k == *n, "our block decodes to its length");
  require(std::equal(decoded.begin(), decoded.end(), again.begin()), "our block decodes to its bytes");
  return 0;
}
