// Eight pixels per step: OR the XOR of both rows over the tile, test once. Compiled for AVX2 only
// inside the target region below; the device calls it only when the processor has AVX2.
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "platform/metal/internal/tile_kernels.h"

// Clang does not take GCC's target pragma; its attribute region does the same.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "platform/metal/internal/tile_scan.h"

namespace platform::metal::internal {

namespace {
struct Avx2 {
  template <bool kCorners>
  [[gnu::always_inline]] static bool rows_differ(const std::uint8_t* a, const std::uint8_t* b, std::size_t pixels) {
    // Pixels 0 and 3 of each group of four.
    const __m256i corners = _mm256_set_epi32(-1, 0, 0, -1, -1, 0, 0, -1);
    __m256i acc = _mm256_setzero_si256();
    std::size_t p = 0;
    for (; p + 8 <= pixels; p += 8) {
      __m256i x = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + p * 4)),
                                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + p * 4)));
      if constexpr (kCorners) x = _mm256_and_si256(x, corners);
      acc = _mm256_or_si256(acc, x);
    }
    if (!_mm256_testz_si256(acc, acc)) return true;
    return pixels_differ(a, b, p, pixels, kCorners);
  }
};
}  // namespace

void compare_tiles_avx2(const ScanArgs& args, bool block_corners) { scan_tiles<Avx2>(args, block_corners); }

}  // namespace platform::metal::internal

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#else
#include "platform/metal/internal/tile_kernels.h"

namespace platform::metal::internal {
void compare_tiles_avx2(const ScanArgs& args, bool block_corners) { compare_tiles_scalar(args, block_corners); }
}  // namespace platform::metal::internal
#endif
