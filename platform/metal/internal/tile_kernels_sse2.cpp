// Four pixels per step: OR the XOR of both rows over the tile, test once.
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>

#include "platform/metal/internal/tile_scan.h"

namespace platform::metal::internal {

namespace {
struct Sse2 {
  template <bool kCorners>
  [[gnu::always_inline]] static bool rows_differ(const std::uint8_t* a, const std::uint8_t* b, std::size_t pixels) {
    // Pixels 0 and 3 of each group of four.
    const __m128i corners = _mm_set_epi32(-1, 0, 0, -1);
    __m128i acc = _mm_setzero_si128();
    std::size_t p = 0;
    for (; p + 4 <= pixels; p += 4) {
      __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + p * 4)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + p * 4)));
      if constexpr (kCorners) x = _mm_and_si128(x, corners);
      acc = _mm_or_si128(acc, x);
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(acc, _mm_setzero_si128())) != 0xFFFF) return true;
    return pixels_differ(a, b, p, pixels, kCorners);
  }
};
}  // namespace

void compare_tiles_sse2(const ScanArgs& args, bool block_corners) { scan_tiles<Sse2>(args, block_corners); }

}  // namespace platform::metal::internal
#else
#include "platform/metal/internal/tile_kernels.h"

namespace platform::metal::internal {
void compare_tiles_sse2(const ScanArgs& args, bool block_corners) { compare_tiles_scalar(args, block_corners); }
}  // namespace platform::metal::internal
#endif
