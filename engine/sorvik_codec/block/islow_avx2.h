// The islow DCT pair on one block, computed eight rows or columns at a time in 32-bit lanes. Every
// step is the library's own integer step, so the forward coefficients equal jpeg_fdct_islow's for
// any samples and the inverse samples equal jpeg_idct_islow's for any block a forward DCT of
// 8-bit samples yields; only the caller decides whether the processor has AVX2.
#pragma once

#include <cstdint>

namespace sorvik_codec::block {

#if defined(__x86_64__)
bool has_avx2();
void fdct_islow_avx2(const std::uint8_t* samples, std::int16_t* coefs);
// QXDCT then QXQuantize by `factors` (64 floats), in one pass.
void fdct_quantise_avx2(const std::uint8_t* samples, const float* factors, std::int16_t* coefs);
// Dequantises `coefs` by `steps` and writes the 8×8 samples row by row, as QXIDCT does.
void idct_islow_avx2(const std::int16_t* coefs, const std::int16_t* steps, std::uint8_t* out);
#endif

}  // namespace sorvik_codec::block
