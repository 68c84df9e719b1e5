/*
 * Decompresses the input into a 15,360-byte buffer and, if that succeeds, compresses the result
 * and requires the new block to decode to the same length and bytes. Input the decompressor
 * refuses ends the run without a failure.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "../require.h"
#include "sorvik_codec/fastlz/fastlz.h"

using sorvik_fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fastlz = sorvik_codec::fastlz;
  // Exactly sized, so a read or write past either end is a sanitizer report.
  std::vector<std::uint8_t> input(data, data + size);
  std::vector<std::uint8_t> out(15360);
  const auto n = fastlz::decompress(input, out);
  if (!n) return 0;
  require(*n <= out.size(), "decompressed length within the output");
  const std::span<const std::uint8_t> decoded(out.data(), *n);
  std::vector<std::uint8_t> block(fastlz::max_compressed_size(*n));
  const auto m = fastlz::compress(decoded, block);
  require(m.has_value(), "the compressor fits its bound");
  // Cut to the bytes written, so the decompressor does not read the unused tail as part of the
  // block.
  block.resize(*m);
  std::vector<std::uint8_t> again(*n);
  const auto k = fastlz::decompress(block, again);
  require(k.has_value() && *k == *n, "our block decodes to its length");
  require(std::equal(decoded.begin(), decoded.end(), again.begin()), "our block decodes to its bytes");
  return 0;
}
