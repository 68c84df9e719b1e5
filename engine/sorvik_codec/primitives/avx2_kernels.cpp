// AVX2 forms of the plain colour transforms (16 pixels per step forward, 32 back); everything
// else is the SSE2 set. Each function carries the target attribute itself, so nothing compiled
// here for AVX2 can be shared with code that runs without it.
#if defined(__x86_64__)

#include <immintrin.h>

#include "sorvik_codec/primitives/kernels.h"
#include "sorvik_codec/primitives/pixel_math.h"

#define SORVIK_AVX2 __attribute__((target("avx2")))

namespace sorvik_codec::primitives {
namespace {

SORVIK_AVX2 inline __m256i load(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
SORVIK_AVX2 inline void store(std::uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// One channel of 16 pixels (two registers of 8) as 16-bit lanes in pixel order.
SORVIK_AVX2 inline __m256i channel16(__m256i p0, __m256i p1, int shift) {
  const __m256i mask = _mm256_set1_epi32(0xFF);
  const __m256i c0 = _mm256_and_si256(_mm256_srli_epi32(p0, shift), mask);
  const __m256i c1 = _mm256_and_si256(_mm256_srli_epi32(p1, shift), mask);
  return _mm256_permute4x64_epi64(_mm256_packs_epi32(c0, c1), 0xD8);
}
// Sixteen 16-bit lanes, clamped to bytes.
SORVIK_AVX2 inline void store16(std::uint8_t* p, __m256i v) {
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0xD8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(bytes));
}

SORVIK_AVX2 void to_ycocg(const std::uint8_t* bgra, std::uint8_t* y, std::uint8_t* co, std::uint8_t* cg,
                          std::size_t count) {
  const __m256i c128 = _mm256_set1_epi16(128);
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i p0 = load(bgra + i * 4), p1 = load(bgra + i * 4 + 32);
    const __m256i b = channel16(p0, p1, 0), g = channel16(p0, p1, 8), r = channel16(p0, p1, 16);
    const __m256i g2 = _mm256_slli_epi16(g, 1);
    store16(y + i, _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(r, b), g2), 2));
    store16(co + i, _mm256_add_epi16(_mm256_srai_epi16(_mm256_sub_epi16(r, b), 1), c128));
    store16(cg + i, _mm256_add_epi16(_mm256_srai_epi16(_mm256_sub_epi16(_mm256_sub_epi16(g2, r), b), 2), c128));
  }
  for (; i < count; ++i) math::to_ycocg_pixel(bgra + i * 4, y + i, co + i, cg + i);
}

SORVIK_AVX2 void from_ycocg(const std::uint8_t* y, const std::uint8_t* co, const std::uint8_t* cg, std::uint8_t* bgra,
                            std::size_t count) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i c128 = _mm256_set1_epi16(128);
  const __m256i alpha = _mm256_set1_epi8(static_cast<char>(0xFF));
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i y8 = load(y + i), co8 = load(co + i), cg8 = load(cg + i);
    __m256i channel[3][2];
    for (int h = 0; h < 2; ++h) {
      // Unpacking within 128-bit lanes and packing back restores the byte order.
      const __m256i yy = h ? _mm256_unpackhi_epi8(y8, zero) : _mm256_unpacklo_epi8(y8, zero);
      const __m256i dco = _mm256_sub_epi16(h ? _mm256_unpackhi_epi8(co8, zero) : _mm256_unpacklo_epi8(co8, zero), c128);
      const __m256i dcg = _mm256_sub_epi16(h ? _mm256_unpackhi_epi8(cg8, zero) : _mm256_unpacklo_epi8(cg8, zero), c128);
      channel[0][h] = _mm256_sub_epi16(_mm256_sub_epi16(yy, dco), dcg);
      channel[1][h] = _mm256_add_epi16(yy, dcg);
      channel[2][h] = _mm256_sub_epi16(_mm256_add_epi16(yy, dco), dcg);
    }
    const __m256i b = _mm256_packus_epi16(channel[0][0], channel[0][1]);
    const __m256i g = _mm256_packus_epi16(channel[1][0], channel[1][1]);
    const __m256i r = _mm256_packus_epi16(channel[2][0], channel[2][1]);
    const __m256i bg_lo = _mm256_unpacklo_epi8(b, g), bg_hi = _mm256_unpackhi_epi8(b, g);
    const __m256i ra_lo = _mm256_unpacklo_epi8(r, alpha), ra_hi = _mm256_unpackhi_epi8(r, alpha);
    // q0: pixels 0-3 | 16-19, q1: 4-7 | 20-23, q2: 8-11 | 24-27, q3: 12-15 | 28-31.
    const __m256i q0 = _mm256_unpacklo_epi16(bg_lo, ra_lo), q1 = _mm256_unpackhi_epi16(bg_lo, ra_lo);
    const __m256i q2 = _mm256_unpacklo_epi16(bg_hi, ra_hi), q3 = _mm256_unpackhi_epi16(bg_hi, ra_hi);
    std::uint8_t* out = bgra + i * 4;
    store(out, _mm256_permute2x128_si256(q0, q1, 0x20));
    store(out + 32, _mm256_permute2x128_si256(q2, q3, 0x20));
    store(out + 64, _mm256_permute2x128_si256(q0, q1, 0x31));
    store(out + 96, _mm256_permute2x128_si256(q2, q3, 0x31));
  }
  for (; i < count; ++i) math::to_bgra_pixel(y[i], co[i], cg[i], bgra + i * 4);
}

}  // namespace

// Built on first use: the SSE2 set lives in another file, so it cannot be copied at static
// initialisation.
const KernelSet& avx2_kernels() {
  static const KernelSet set = [] {
    KernelSet s = kSse2Kernels;
    s.name = "avx2";
    s.to_ycocg = to_ycocg;
    s.from_ycocg = from_ycocg;
    return s;
  }();
  return set;
}

}  // namespace sorvik_codec::primitives

#endif
