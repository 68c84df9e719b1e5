// The islow forward DCT of one block of raw samples, computed eight rows or columns at a time
// in 32-bit lanes. Every step is the library's own integer step, so the coefficients equal
// jpeg_fdct_islow's for any samples; only the caller decides whether the processor has AVX2.
#pragma once

#include <cstdint>

namespace sorvik_codec::block {

#if defined(__x86_64__)
bool has_avx2();
void fdct_islow_avx2(const std::uint8_t* samples, std::int16_t* coefs);
// QXDCT then QXQuantize by `factors` (64 floats), in one pass.
void fdct_quantise_avx2(const std::uint8_t* samples, const float* factors, std::int16_t* coefs);
#endif

}  // namespace sorvik_codec::block
