#include "sorvik_codec/block/islow_avx2.h"

#if defined(__x86_64__)

#include <immintrin.h>

#define SORVIK_AVX2 __attribute__((target("avx2")))

namespace sorvik_codec::block {

namespace {

// The library's 13-bit constants and its two descaling widths.
constexpr int kConstBits = 13, kPass1Bits = 2;
constexpr int k0_298631336 = 2446, k0_390180644 = 3196, k0_541196100 = 4433, k0_765366865 = 6270,
              k0_899976223 = 7373, k1_175875602 = 9633, k1_501321110 = 12299, k1_847759065 = 15137,
              k1_961570560 = 16069, k2_053119869 = 16819, k2_562915447 = 20995, k3_072711026 = 25172;

SORVIK_AVX2 inline __m256i mul(__m256i v, int c) { return _mm256_mullo_epi32(v, _mm256_set1_epi32(c)); }
SORVIK_AVX2 inline __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
SORVIK_AVX2 inline __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
template <int N>
SORVIK_AVX2 inline __m256i descale(__m256i v) {
  return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(1 << (N - 1))), N);
}

SORVIK_AVX2 inline void transpose(__m256i* m) {
  const __m256i t0 = _mm256_unpacklo_epi32(m[0], m[1]), t1 = _mm256_unpackhi_epi32(m[0], m[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(m[2], m[3]), t3 = _mm256_unpackhi_epi32(m[2], m[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(m[4], m[5]), t5 = _mm256_unpackhi_epi32(m[4], m[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(m[6], m[7]), t7 = _mm256_unpackhi_epi32(m[6], m[7]);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  m[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  m[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  m[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  m[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  m[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  m[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  m[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  m[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// One 1-D pass over eight vectors d[0..7] (lane i of each is one line's sample): the even part
// exact, the odd part with `Odd` bits of descaling, and the even outputs 0 and 4 shifted left
// (first pass) or descaled (second pass).
template <bool First>
SORVIK_AVX2 inline void pass(__m256i* d) {
  constexpr int kOdd = First ? kConstBits - kPass1Bits : kConstBits + kPass1Bits;
  const __m256i tmp0 = add(d[0], d[7]), tmp7 = sub(d[0], d[7]);
  const __m256i tmp1 = add(d[1], d[6]), tmp6 = sub(d[1], d[6]);
  const __m256i tmp2 = add(d[2], d[5]), tmp5 = sub(d[2], d[5]);
  const __m256i tmp3 = add(d[3], d[4]), tmp4 = sub(d[3], d[4]);
  const __m256i tmp10 = add(tmp0, tmp3), tmp13 = sub(tmp0, tmp3);
  const __m256i tmp11 = add(tmp1, tmp2), tmp12 = sub(tmp1, tmp2);
  if constexpr (First) {
    d[0] = _mm256_slli_epi32(add(tmp10, tmp11), kPass1Bits);
    d[4] = _mm256_slli_epi32(sub(tmp10, tmp11), kPass1Bits);
  } else {
    d[0] = descale<kPass1Bits>(add(tmp10, tmp11));
    d[4] = descale<kPass1Bits>(sub(tmp10, tmp11));
  }
  const __m256i e = mul(add(tmp12, tmp13), k0_541196100);
  d[2] = descale<kOdd>(add(e, mul(tmp13, k0_765366865)));
  d[6] = descale<kOdd>(add(e, mul(tmp12, -k1_847759065)));

  const __m256i z5 = mul(add(add(tmp4, tmp6), add(tmp5, tmp7)), k1_175875602);
  const __m256i z1 = mul(add(tmp4, tmp7), -k0_899976223);
  const __m256i z2 = mul(add(tmp5, tmp6), -k2_562915447);
  const __m256i z3 = add(mul(add(tmp4, tmp6), -k1_961570560), z5);
  const __m256i z4 = add(mul(add(tmp5, tmp7), -k0_390180644), z5);
  d[7] = descale<kOdd>(add(add(mul(tmp4, k0_298631336), z1), z3));
  d[5] = descale<kOdd>(add(add(mul(tmp5, k2_053119869), z2), z4));
  d[3] = descale<kOdd>(add(add(mul(tmp6, k3_072711026), z2), z3));
  d[1] = descale<kOdd>(add(add(mul(tmp7, k1_501321110), z1), z4));
}


SORVIK_AVX2 inline void rows_and_columns(const std::uint8_t* samples, __m256i* m) {
  for (int r = 0; r < 8; ++r) {
    m[r] = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + 8 * r)));
  }
  // Rows first: after the transpose vector c holds column c, so each lane runs one row.
  transpose(m);
  pass<true>(m);
  // m[u] now holds coefficient u of every row; the transpose makes each lane one column.
  transpose(m);
  pass<false>(m);
}

// One 1-D inverse pass over eight vectors d[0..7] (lane i of each is one line's coefficient),
// its outputs descaled by `Shift` bits. The library computes in 64 bits; 32-bit lanes give the
// same results whenever its sums fit in 32 bits, which they do for any block a forward DCT of
// 8-bit samples yields (a corrupt block wraps instead, to some other clamped sample).
template <int Shift>
SORVIK_AVX2 inline void inverse_pass(__m256i* d) {
  const __m256i z1 = mul(add(d[2], d[6]), k0_541196100);
  const __m256i even2 = add(z1, mul(d[6], -k1_847759065));
  const __m256i even3 = add(z1, mul(d[2], k0_765366865));
  const __m256i even0 = _mm256_slli_epi32(add(d[0], d[4]), kConstBits);
  const __m256i even1 = _mm256_slli_epi32(sub(d[0], d[4]), kConstBits);
  const __m256i tmp10 = add(even0, even3), tmp13 = sub(even0, even3);
  const __m256i tmp11 = add(even1, even2), tmp12 = sub(even1, even2);

  // The odd inputs y7, y5, y3, y1.
  const __m256i y7 = d[7], y5 = d[5], y3 = d[3], y1 = d[1];
  const __m256i z3 = add(y7, y3), z4 = add(y5, y1);
  const __m256i z5 = mul(add(z3, z4), k1_175875602);
  const __m256i w1 = mul(add(y7, y1), -k0_899976223);
  const __m256i w2 = mul(add(y5, y3), -k2_562915447);
  const __m256i w3 = add(mul(z3, -k1_961570560), z5);
  const __m256i w4 = add(mul(z4, -k0_390180644), z5);
  const __m256i odd0 = add(mul(y7, k0_298631336), add(w1, w3));
  const __m256i odd1 = add(mul(y5, k2_053119869), add(w2, w4));
  const __m256i odd2 = add(mul(y3, k3_072711026), add(w2, w3));
  const __m256i odd3 = add(mul(y1, k1_501321110), add(w1, w4));

  d[0] = descale<Shift>(add(tmp10, odd3));
  d[7] = descale<Shift>(sub(tmp10, odd3));
  d[1] = descale<Shift>(add(tmp11, odd2));
  d[6] = descale<Shift>(sub(tmp11, odd2));
  d[2] = descale<Shift>(add(tmp12, odd1));
  d[5] = descale<Shift>(sub(tmp12, odd1));
  d[3] = descale<Shift>(add(tmp13, odd0));
  d[4] = descale<Shift>(sub(tmp13, odd0));
}

// The library's range-limit table as arithmetic: it reads the low ten bits as a signed value,
// adds the centre 128 and clamps (so 0…383 above the centre give 255 and the wrapped rest 0).
SORVIK_AVX2 inline __m256i range_limited(__m256i v) {
  return _mm256_add_epi32(_mm256_srai_epi32(_mm256_slli_epi32(v, 22), 22), _mm256_set1_epi32(128));
}

}  // namespace

SORVIK_AVX2 void idct_islow_avx2(const std::int16_t* coefs, const std::int16_t* steps, std::uint8_t* out) {
  __m256i d[8];
  // d[v] lane u is coefficient (v, u) times its step: each lane runs one column first.
  for (int v = 0; v < 8; ++v) {
    const __m256i c = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefs + 8 * v)));
    const __m256i q = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(steps + 8 * v)));
    d[v] = _mm256_mullo_epi32(c, q);
  }
  inverse_pass<kConstBits - kPass1Bits>(d);
  transpose(d);
  inverse_pass<kConstBits + kPass1Bits + 3>(d);
  transpose(d);
  for (int r = 0; r < 8; r += 4) {
    const __m256i rows01 =
        _mm256_permute4x64_epi64(_mm256_packs_epi32(range_limited(d[r]), range_limited(d[r + 1])), 0xD8);
    const __m256i rows23 =
        _mm256_permute4x64_epi64(_mm256_packs_epi32(range_limited(d[r + 2]), range_limited(d[r + 3])), 0xD8);
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(rows01, rows23), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * r), bytes);
  }
}

bool has_avx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}

SORVIK_AVX2 void fdct_islow_avx2(const std::uint8_t* samples, std::int16_t* coefs) {
  __m256i m[8];
  rows_and_columns(samples, m);
  // m[v] lane u is coefficient (v, u). Sixteen bits hold every result of 8-bit samples.
  for (int v = 0; v < 8; v += 2) {
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(m[v], m[v + 1]), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(coefs + 8 * v), packed);
  }
}

SORVIK_AVX2 void fdct_quantise_avx2(const std::uint8_t* samples, const float* factors, std::int16_t* coefs) {
  __m256i m[8];
  rows_and_columns(samples, m);
  // The level shift of the DC (exact here, so the 14-bit mask has nothing to repair), then the
  // same conversions as the SSE2 quantiser.
  m[0] = _mm256_sub_epi32(m[0], _mm256_setr_epi32(8192, 0, 0, 0, 0, 0, 0, 0));
  for (int v = 0; v < 8; v += 2) {
    const __m256i q0 = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(m[v]), _mm256_loadu_ps(factors + 8 * v)));
    const __m256i q1 =
        _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(m[v + 1]), _mm256_loadu_ps(factors + 8 * v + 8)));
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(q0, q1), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(coefs + 8 * v), packed);
  }
}

}  // namespace sorvik_codec::block

#endif
