// Byte helpers the FastLZ tests share: texts as bytes, and a block decoded into a sized buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "sorvik_codec/fastlz/fastlz.h"

namespace fastlz_tests {

using Bytes = std::vector<std::uint8_t>;

inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// `decoder` is one of the library's decompressors; the result is cut to what it wrote.
template <typename Decoder>
std::expected<Bytes, sorvik_codec::fastlz::FastLzError> decode_with(Decoder decoder, const Bytes& block,
                                                                    std::size_t capacity) {
  Bytes out(capacity);
  const auto n = decoder(block, out);
  if (!n) return std::unexpected(n.error());
  out.resize(*n);
  return out;
}

}  // namespace fastlz_tests
