// Quantisation of coefficient blocks: the float-factor form the tile coder uses, and the
// divisor-table form and zig-zag range clear kept with the C surface.
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sorvik_codec/block/qx_block.h"
#include "sorvik_codec/block/zigzag.h"

extern "C" {

void QXQuantize(int16_t* coefs, const float* factors) {
#if defined(__SSE2__)
  // cvtps2dq rounds in the current mode (ties to even by default, as nearbyint does) and gives
  // 0x80000000 for NaN, infinities and anything beyond 32 bits; the signed-saturating pack then
  // takes that to −32768 and the rest to the int16 range, which is the scalar rule lane by lane.
  for (int i = 0; i < 64; i += 8) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefs + i));
    const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(c, c), 16);
    const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(c, c), 16);
    const __m128i qlo = _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(lo), _mm_loadu_ps(factors + i)));
    const __m128i qhi = _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(hi), _mm_loadu_ps(factors + i + 4)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(coefs + i), _mm_packs_epi32(qlo, qhi));
  }
#else
  for (int i = 0; i < 64; ++i) {
    const float product = static_cast<float>(coefs[i]) * factors[i];
    // Ties to even is the default rounding mode, which nearbyint follows.
    const float rounded = std::nearbyint(product);
    if (!std::isfinite(rounded) || std::fabs(rounded) >= 2147483648.0f) {
      coefs[i] = INT16_MIN;
    } else if (rounded > INT16_MAX) {
      coefs[i] = INT16_MAX;
    } else if (rounded < INT16_MIN) {
      coefs[i] = INT16_MIN;
    } else {
      coefs[i] = static_cast<int16_t>(rounded);
    }
  }
#endif
}

void quantize(int32_t* out, const uint32_t* divisors, const int32_t* in) {
  for (int i = 0; i < 64; ++i) {
    const uint64_t r = divisors[i], c = divisors[64 + i];
    const unsigned s = (divisors[192 + i] + 32) % 64;
    const int64_t x = in[i];
    const uint64_t q = x >= 0 ? (r * (static_cast<uint64_t>(x) + c)) >> s
                              : (r * (c + static_cast<uint64_t>(-x))) >> s;
    const uint64_t v = x >= 0 ? q : (0 - q);
    out[i] = static_cast<int16_t>(static_cast<uint16_t>(v));
  }
}

void QXZeroForwardCoefRange(int32_t* coefs, int first, int end) {
  // Positions outside 0–63 name no coefficient.
  for (int k = first < 0 ? 0 : first; k < end && k < 64; ++k) coefs[sorvik_codec::block::zigzag[k]] = 0;
}

}  // extern "C"
