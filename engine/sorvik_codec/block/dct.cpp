// The block DCT wrappers over libjpeg-turbo's islow pair; each runs its own AVX2 form of the same
// integer steps when the processor has AVX2.
#include <array>
#include <cstdint>

#include "sorvik_codec/block/islow_avx2.h"
#include "sorvik_codec/block/jpeg_dct.h"
#include "sorvik_codec/block/qx_block.h"

namespace {

void library_forward(const uint8_t* block, int16_t* coefs) {
  for (int i = 0; i < 64; ++i) coefs[i] = block[i];
  jpeg_fdct_islow(coefs);
}

using Forward = void (*)(const uint8_t*, int16_t*);
using Inverse = void (*)(const int16_t*, const int16_t*, uint8_t*);

void forward(const uint8_t* block, int16_t* coefs) {
#if defined(__x86_64__)
  static const Forward chosen = sorvik_codec::block::has_avx2() ? &sorvik_codec::block::fdct_islow_avx2 : &library_forward;
#else
  static const Forward chosen = &library_forward;
#endif
  chosen(block, coefs);
}

void inverse(const int16_t* coefs, const int16_t* steps, uint8_t* out) {
#if defined(__x86_64__)
  static const Inverse chosen =
      sorvik_codec::block::has_avx2() ? &sorvik_codec::block::idct_islow_avx2 : &sorvik_codec::block::idct_islow;
#else
  static const Inverse chosen = &sorvik_codec::block::idct_islow;
#endif
  chosen(coefs, steps, out);
}

}  // namespace

extern "C" {

void QXDCT(const uint8_t* block, int16_t* coefs) {
  forward(block, coefs);
  // The mask repairs the SIMD form's 16-bit wrap of the DC sum (8 × 8,160 > 32,767) and is an
  // identity on the C form; −8192 is the −128 level shift of all 64 samples at scale 8.
  coefs[0] = static_cast<int16_t>((coefs[0] & 0x3FFF) - 8192);
}

void QXDCTReference(const uint8_t* block, int16_t* coefs) {
  forward(block, coefs);
  coefs[0] = static_cast<int16_t>(coefs[0] - 8192);
}

void QXIDCT(const int16_t* coefs, const int16_t* steps, uint8_t* out) { inverse(coefs, steps, out); }

void QXIDCTReference(int16_t* coefs, const int16_t* steps, uint8_t* out) {
  coefs[0] = static_cast<int16_t>(coefs[0] * steps[0] + 1024);
  std::array<int16_t, 64> copy;
  for (int i = 0; i < 64; ++i) copy[i] = steps[i];
  copy[0] = 1;
  inverse(coefs, copy.data(), out);
}

}  // extern "C"
