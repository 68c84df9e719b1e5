// SSE2 forms of the pixel primitives: 8 or 16 pixels per step in 16-bit lanes for the colour
// transform and the box filters, one pixel's four bytes per register for the float scalers.
// Sides the vector steps do not divide fall back to the scalar reference.
#if defined(__x86_64__)

#include <emmintrin.h>

#include <cstring>

#include "sorvik_codec/primitives/kernels.h"
#include "sorvik_codec/primitives/pixel_math.h"

namespace sorvik_codec::primitives {
namespace {

// Unaligned loads and stores, so the buffers need no 16-byte alignment.
inline __m128i load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// B, G and R of 8 pixels, as 16-bit lanes.
inline void load_bgr8(const std::uint8_t* px, __m128i& b, __m128i& g, __m128i& r) {
  // Each 32-bit lane is one pixel with B in its lowest byte. After shifting and masking, values
  // are at most 255, so the signed pack to 16 bits cannot saturate.
  const __m128i mask = _mm_set1_epi32(0xFF);
  const __m128i p0 = load(px), p1 = load(px + 16);
  b = _mm_packs_epi32(_mm_and_si128(p0, mask), _mm_and_si128(p1, mask));
  g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 8), mask), _mm_and_si128(_mm_srli_epi32(p1, 8), mask));
  r = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 16), mask), _mm_and_si128(_mm_srli_epi32(p1, 16), mask));
}

// The largest sum is 4 × 255 = 1020, well inside a signed 16-bit lane.
inline __m128i luma16(__m128i b, __m128i g, __m128i r) {
  return _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(r, b), _mm_slli_epi16(g, 1)), 2);
}
// r - b spans -255 to 255; the arithmetic shift floors that to -128 to 127, so adding 128 lands
// exactly on 0 to 255. A logical shift would break negative differences.
inline __m128i co16(__m128i b, __m128i r) {
  return _mm_add_epi16(_mm_srai_epi16(_mm_sub_epi16(r, b), 1), _mm_set1_epi16(128));
}
inline __m128i cg16(__m128i b, __m128i g, __m128i r) {
  return _mm_add_epi16(_mm_srai_epi16(_mm_sub_epi16(_mm_sub_epi16(_mm_slli_epi16(g, 1), r), b), 2),
                       _mm_set1_epi16(128));
}
// Eight 16-bit lanes, clamped to bytes.
inline void store8(std::uint8_t* p, __m128i v) {
  // Packs with unsigned saturation, so negative lanes become 0 and large ones 255. Only the low
  // eight bytes are stored, so nothing past p + 7 is touched.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
}

void to_ycocg(const std::uint8_t* bgra, std::uint8_t* y, std::uint8_t* co, std::uint8_t* cg, std::size_t count) {
  std::size_t i = 0;
  // Written as i + 8 <= count because count - 8 would wrap for counts below 8.
  for (; i + 8 <= count; i += 8) {
    __m128i b, g, r;
    load_bgr8(bgra + i * 4, b, g, r);
    store8(y + i, luma16(b, g, r));
    store8(co + i, co16(b, r));
    store8(cg + i, cg16(b, g, r));
  }
  for (; i < count; ++i) math::to_ycocg_pixel(bgra + i * 4, y + i, co + i, cg + i);
}

void to_ycocg_downsample(const std::uint8_t* bgra, std::uint8_t* y, std::uint8_t* co, std::uint8_t* cg,
                         std::size_t count, std::size_t side) {
  // Steps of 8 pixels must end exactly at the row end. The side < 8 test also catches 0, which
  // passes the remainder test but would divide by zero below.
  if (side < 8 || side % 8 != 0) return kScalarKernels.to_ycocg_downsample(bgra, y, co, cg, count, side);
  const std::size_t half = side / 2;
  const std::size_t row_pairs = count / side / 2;
  // Multiply-add with ones sums neighbouring 16-bit lanes into one 32-bit lane: 10 and 20 become
  // 30.
  const __m128i ones = _mm_set1_epi16(1);
  const __m128i c128 = _mm_set1_epi32(128);
  for (std::size_t j = 0; j < row_pairs; ++j) {
    const std::uint8_t* row0 = bgra + 2 * j * side * 4;
    const std::uint8_t* row1 = row0 + side * 4;
    for (std::size_t x = 0; x < side; x += 8) {
      __m128i b0, g0, r0, b1, g1, r1;
      load_bgr8(row0 + x * 4, b0, g0, r0);
      load_bgr8(row1 + x * 4, b1, g1, r1);
      store8(y + 2 * j * side + x, luma16(b0, g0, r0));
      store8(y + (2 * j + 1) * side + x, luma16(b1, g1, r1));
      // Column pairs summed across both rows, then floored means in 32-bit lanes.
      const __m128i mb = _mm_srai_epi32(_mm_madd_epi16(_mm_add_epi16(b0, b1), ones), 2);
      const __m128i mg = _mm_srai_epi32(_mm_madd_epi16(_mm_add_epi16(g0, g1), ones), 2);
      const __m128i mr = _mm_srai_epi32(_mm_madd_epi16(_mm_add_epi16(r0, r1), ones), 2);
      // Works on the means that are already floored, as chroma_of_square does. Sums of 43 for R
      // and 13 for B give means 10 and 3, then (7 >> 1) + 128 = 131; delaying the first floor
      // could change the byte.
      const __m128i c_o = _mm_add_epi32(_mm_srai_epi32(_mm_sub_epi32(mr, mb), 1), c128);
      const __m128i c_g = _mm_add_epi32(_mm_srai_epi32(_mm_sub_epi32(_mm_sub_epi32(_mm_slli_epi32(mg, 1), mr), mb), 2), c128);
      // The first operand fills the low lanes, so after both packs bytes 0 to 3 are Co and bytes 4
      // to 7 are Cg.
      const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(c_o, c_g), _mm_setzero_si128());
      const int co4 = _mm_cvtsi128_si32(packed);
      const int cg4 = _mm_cvtsi128_si32(_mm_srli_si128(packed, 4));
      // Eight columns make four samples, hence x / 2 and exactly four bytes; memcpy allows any
      // alignment.
      std::memcpy(co + j * half + x / 2, &co4, 4);
      std::memcpy(cg + j * half + x / 2, &cg4, 4);
    }
  }
  // Pixels after the last whole row pair get luma only, matching the scalar reference.
  for (std::size_t i = row_pairs * 2 * side; i < count; ++i) {
    y[i] = math::luma(bgra[i * 4], bgra[i * 4 + 1], bgra[i * 4 + 2]);
  }
}

// Sixteen pixels from 16 Y, Co and Cg bytes.
inline void store_bgra16(std::uint8_t* out, __m128i y8, __m128i co8, __m128i cg8) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i c128 = _mm_set1_epi16(128);
  __m128i bytes[3];
  // The first pass handles pixels 0 to 7 and parks 16-bit lanes in bytes; only the second pass,
  // with pixels 8 to 15, packs both halves into real bytes.
  for (int half = 0; half < 2; ++half) {
    const __m128i yy = half ? _mm_unpackhi_epi8(y8, zero) : _mm_unpacklo_epi8(y8, zero);
    const __m128i dco = _mm_sub_epi16(half ? _mm_unpackhi_epi8(co8, zero) : _mm_unpacklo_epi8(co8, zero), c128);
    const __m128i dcg = _mm_sub_epi16(half ? _mm_unpackhi_epi8(cg8, zero) : _mm_unpacklo_epi8(cg8, zero), c128);
    const __m128i b = _mm_sub_epi16(_mm_sub_epi16(yy, dco), dcg);
    const __m128i g = _mm_add_epi16(yy, dcg);
    const __m128i r = _mm_sub_epi16(_mm_add_epi16(yy, dco), dcg);
    if (half == 0) {
      bytes[0] = b; bytes[1] = g; bytes[2] = r;
    } else {
      // The saturating pack does the work of clamp_byte. Values here run from -254 to 511, so the
      // 16-bit sums before it cannot overflow.
      bytes[0] = _mm_packus_epi16(bytes[0], b);
      bytes[1] = _mm_packus_epi16(bytes[1], g);
      bytes[2] = _mm_packus_epi16(bytes[2], r);
    }
  }
  const __m128i alpha = _mm_set1_epi8(static_cast<char>(0xFF));
  const __m128i bg_lo = _mm_unpacklo_epi8(bytes[0], bytes[1]), bg_hi = _mm_unpackhi_epi8(bytes[0], bytes[1]);
  const __m128i ra_lo = _mm_unpacklo_epi8(bytes[2], alpha), ra_hi = _mm_unpackhi_epi8(bytes[2], alpha);
  // Interleaving B with G and R with alpha as bytes, then those pairs as 16-bit units, yields B,
  // G, R, A per pixel. The four stores must keep this lo/hi order to write pixels 0 to 15 in
  // sequence.
  store(out, _mm_unpacklo_epi16(bg_lo, ra_lo));
  store(out + 16, _mm_unpackhi_epi16(bg_lo, ra_lo));
  store(out + 32, _mm_unpacklo_epi16(bg_hi, ra_hi));
  store(out + 48, _mm_unpackhi_epi16(bg_hi, ra_hi));
}

void from_ycocg(const std::uint8_t* y, const std::uint8_t* co, const std::uint8_t* cg, std::uint8_t* bgra,
                std::size_t count) {
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) store_bgra16(bgra + i * 4, load(y + i), load(co + i), load(cg + i));
  for (; i < count; ++i) math::to_bgra_pixel(y[i], co[i], cg[i], bgra + i * 4);
}

void from_ycocg_upsample(const std::uint8_t* y, const std::uint8_t* co, const std::uint8_t* cg, std::uint8_t* bgra,
                         std::size_t count, std::size_t side) {
  // A step covers 16 pixels of a row, so a side with a remainder would run into the next row; the
  // reference takes those.
  if (side % 16 != 0) return kScalarKernels.from_ycocg_upsample(y, co, cg, bgra, count, side);
  const std::size_t half = side / 2;
  const std::size_t row_pairs = count / side / 2;
  for (std::size_t j = 0; j < row_pairs; ++j) {
    for (std::size_t x = 0; x < side; x += 16) {
      // Sixteen pixels need eight chroma samples, and this load reads just eight bytes, so it
      // stays inside the plane at its last samples.
      const __m128i co8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(co + j * half + x / 2));
      const __m128i cg8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cg + j * half + x / 2));
      // Pairing the register with itself doubles each sample (c0 c0 c1 c1 and so on), so pixel x
      // gets sample x / 2. Both rows of the pair then reuse the result.
      const __m128i co16 = _mm_unpacklo_epi8(co8, co8), cg16 = _mm_unpacklo_epi8(cg8, cg8);
      for (std::size_t row = 2 * j; row < 2 * j + 2; ++row) {
        store_bgra16(bgra + (row * side + x) * 4, load(y + row * side + x), co16, cg16);
      }
    }
  }
  // For rows left after the last whole pair, upsample_pixel works out the chroma position from the
  // pixel index.
  for (std::size_t i = row_pairs * 2 * side; i < count; ++i) math::upsample_pixel(y, co, cg, bgra, i, side);
}

template <std::size_t K>
void box_down_by(const std::uint8_t* src, std::uint8_t* dst) {
  constexpr std::size_t out_side = 64 / K;
  constexpr int shift = K == 2 ? 2 : K == 4 ? 4 : 6;
  const __m128i zero = _mm_setzero_si128();
  for (std::size_t j = 0; j < out_side; ++j) {
    // Column sums over the K source rows; register m holds pixels 2m and 2m + 1.
    __m128i col[32];
    // The sums start afresh for each output row. 16-bit lanes suffice: even a full 8×8 square adds
    // up to at most 64 × 255 = 16320.
    for (auto& c : col) c = zero;
    for (std::size_t dy = 0; dy < K; ++dy) {
      const std::uint8_t* row = src + (j * K + dy) * 256;
      for (std::size_t m = 0; m < 16; ++m) {
        const __m128i v = load(row + m * 16);
        col[2 * m] = _mm_add_epi16(col[2 * m], _mm_unpacklo_epi8(v, zero));
        col[2 * m + 1] = _mm_add_epi16(col[2 * m + 1], _mm_unpackhi_epi8(v, zero));
      }
    }
    // Two output pixels fill the eight bytes of one store8; out_side is 32, 16 or 8, so the pairs
    // come out even.
    for (std::size_t i = 0; i < out_side; i += 2) {
      __m128i pair[2];
      for (std::size_t t = 0; t < 2; ++t) {
        __m128i acc = zero;
        // An output pixel spans K / 2 registers: for K = 4, output pixel 3 adds registers 6 and 7,
        // which hold source columns 12 to 15.
        for (std::size_t m = 0; m < K / 2; ++m) acc = _mm_add_epi16(acc, col[(i + t) * K / 2 + m]);
        // Folds the upper pixel of the register onto the lower one. The upper half then holds
        // leftovers, which the 64-bit unpack below drops.
        acc = _mm_add_epi16(acc, _mm_srli_si128(acc, 8));
        pair[t] = _mm_srli_epi16(acc, shift);
      }
      store8(dst + (j * out_side + i) * 4, _mm_unpacklo_epi64(pair[0], pair[1]));
    }
  }
}

void box_down(const std::uint8_t* src, std::uint8_t* dst, std::size_t k) {
  // Turns the run-time factor into a template argument, so that loop bounds and shift are
  // constants in each instance.
  switch (k) {
    case 2: return box_down_by<2>(src, dst);
    case 4: return box_down_by<4>(src, dst);
    case 8: return box_down_by<8>(src, dst);
    default: return kScalarKernels.box_down(src, dst, k);
  }
}

void replicate_up(const std::uint8_t* src, std::uint8_t* dst, std::size_t k) {
  const std::size_t in_side = 64 / k;
  for (std::size_t sy = 0; sy < in_side; ++sy) {
    std::uint8_t* out = dst + sy * k * 256;
    // Each load takes four source pixels; in_side is 32, 16 or 8 for the supported factors, so a
    // load never crosses a row end.
    for (std::size_t x = 0; x < in_side; x += 4) {
      const __m128i v = load(src + (sy * in_side + x) * 4);
      const __m128i lo = _mm_unpacklo_epi32(v, v), hi = _mm_unpackhi_epi32(v, v);
      // Doubling makes eight pixels, 32 bytes, from four: lo holds pixels 0 0 1 1 and hi 2 2 3 3.
      if (k == 2) {
        store(out + x * 8, lo);
        store(out + x * 8 + 16, hi);
        continue;
      }
      const __m128i each[4] = {_mm_unpacklo_epi64(lo, lo), _mm_unpackhi_epi64(lo, lo), _mm_unpacklo_epi64(hi, hi),
                               _mm_unpackhi_epi64(hi, hi)};
      for (std::size_t t = 0; t < 4; ++t) {
        // One store writes four copies, so k = 8 needs two per pixel: x + t = 5 with r = 1 writes
        // from output pixel 44, the second half of 40 to 47.
        for (std::size_t r = 0; r < k / 4; ++r) store(out + ((x + t) * k + r * 4) * 4, each[t]);
      }
    }
    // Only the first of the k output rows is built from the source; the others are copies, so this
    // must follow the column loop.
    for (std::size_t r = 1; r < k; ++r) std::memcpy(out + r * 256, out, 256);
  }
}

// One pixel's four bytes as 32-bit lanes.
inline __m128i widen_pixel(const std::uint8_t* p) {
  // Reads exactly four bytes at any alignment, so the last pixel of a buffer can be widened
  // without reading beyond it.
  int word;
  std::memcpy(&word, p, 4);
  const __m128i zero = _mm_setzero_si128();
  return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
}
// Truncated lanes, clamped to bytes.
inline int narrow_pixel(__m128 v) {
  // Conversion truncates toward zero like the static_cast in the reference; the rounding variant
  // would change results. The two packs then clamp, leaving the pixel in the low four bytes.
  const __m128i i = _mm_cvttps_epi32(v);
  return _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(i, i), _mm_setzero_si128()));
}

void area_down(const std::uint8_t* src, std::size_t sh, std::size_t sw, std::uint8_t* dst, std::size_t dh,
               std::size_t dw) {
  // The reference handles empty targets and the zero fill for enlargements, so both factors are at
  // least 1 from here on.
  if (dh == 0 || dw == 0 || sh < dh || sw < dw) return kScalarKernels.area_down(src, sh, sw, dst, dh, dw);
  const std::size_t fy = sh / dh, fx = sw / dw;
  const __m128 scale = _mm_set1_ps(1.0f / static_cast<float>(fx * fy));
  for (std::size_t j = 0; j < dh; ++j) {
    for (std::size_t k = 0; k < dw; ++k) {
      __m128i sum = _mm_setzero_si128();
      for (std::size_t yy = j * fy; yy < j * fy + fy; ++yy) {
        for (std::size_t xx = k * fx; xx < k * fx + fx; ++xx) sum = _mm_add_epi32(sum, widen_pixel(src + (yy * sw + xx) * 4));
      }
      // The integer sum is exact; it is converted once and multiplied by the same reciprocal as in
      // the reference, for all four channels together.
      const int out = narrow_pixel(_mm_mul_ps(_mm_cvtepi32_ps(sum), scale));
      std::memcpy(dst + (j * dw + k) * 4, &out, 4);
    }
  }
}

void bilinear(const std::uint8_t* src, std::size_t sh, std::size_t sw, std::uint8_t* dst, std::size_t dh,
              std::size_t dw) {
  math::for_each_bilinear_sample(sh, sw, dh, dw, [&](std::size_t at, const math::BilinearTap& y, const math::BilinearTap& x) {
    // vgy and vgx are the complements, weighting the first row and first column; vfy and vfx
    // weight the second.
    const __m128 vfy = _mm_set1_ps(y.frac), vgy = _mm_set1_ps(1 - y.frac);
    const __m128 vfx = _mm_set1_ps(x.frac), vgx = _mm_set1_ps(1 - x.frac);
    const __m128 p = _mm_cvtepi32_ps(widen_pixel(src + (y.first * sw + x.first) * 4));
    const __m128 r = _mm_cvtepi32_ps(widen_pixel(src + (y.first * sw + x.second) * 4));
    const __m128 q = _mm_cvtepi32_ps(widen_pixel(src + (y.second * sw + x.first) * 4));
    const __m128 s = _mm_cvtepi32_ps(widen_pixel(src + (y.second * sw + x.second) * 4));
    // The scalar reference's order of operations, lane for lane.
    const __m128 v = _mm_add_ps(
        _mm_mul_ps(_mm_mul_ps(s, vfx), vfy),
        _mm_add_ps(_mm_mul_ps(_mm_mul_ps(q, vgx), vfy),
                   _mm_add_ps(_mm_mul_ps(_mm_mul_ps(p, vgx), vgy), _mm_mul_ps(_mm_mul_ps(r, vfx), vgy))));
    // Alpha goes through the arithmetic with the colours, so its byte is forced to 255 here, as
    // the reference does.
    const int out = narrow_pixel(v) | static_cast<int>(0xFF000000u);
    std::memcpy(dst + at * 4, &out, 4);
  });
}

}  // namespace

const KernelSet kSse2Kernels{"sse2",   to_ycocg,     to_ycocg_downsample, from_ycocg, from_ycocg_upsample,
                             box_down, replicate_up, area_down,           bilinear};

}  // namespace sorvik_codec::primitives

#endif
