/*
 * Copies four-byte pixels, in blocks of 16 where SSE2 is available and singly otherwise, forcing
 * the fourth byte of each to 0xFF.
 */
#include "platform/coregraphics/opaque_copy.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::coregraphics {

void copy_opaque(const std::uint8_t* from, std::uint8_t* to, std::size_t pixels) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // x86 is little-endian, so the top byte of each 32-bit lane is the pixel's fourth byte in
  // memory.
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; i + 16 <= pixels; i += 16) {
    const auto* s = reinterpret_cast<const __m128i*>(from + 4 * i);
    auto* d = reinterpret_cast<__m128i*>(to + 4 * i);
    const __m128i a = _mm_loadu_si128(s), b = _mm_loadu_si128(s + 1), c = _mm_loadu_si128(s + 2),
                  e = _mm_loadu_si128(s + 3);
    _mm_storeu_si128(d, _mm_or_si128(a, alpha));
    _mm_storeu_si128(d + 1, _mm_or_si128(b, alpha));
    _mm_storeu_si128(d + 2, _mm_or_si128(c, alpha));
    _mm_storeu_si128(d + 3, _mm_or_si128(e, alpha));
  }
#endif
  // Takes what the blocks leave, or everything without SSE2: of 35 pixels, 32 go in two blocks and
  // 3 come here.
  for (; i < pixels; ++i) {
    std::memcpy(to + 4 * i, from + 4 * i, 3);
    to[4 * i + 3] = 0xFF;
  }
}

}  // namespace platform::coregraphics
