#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sorvik_codec::test {

// n bytes that climb by `step` from `start`, wrapping at 256: data whose every byte tells where it came from.
inline std::vector<std::uint8_t> byte_ramp(std::size_t n, unsigned step = 1, std::uint8_t start = 0) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * step + start);
  return out;
}

}  // namespace sorvik_codec::test
