// Quantisation of coefficient blocks: the float-factor form the tile coder uses, and the
// divisor-table form and zig-zag range clear kept with the C surface.
#include <cmath>
#include <cstdint>

#include "sorvik_codec/block/qx_block.h"
#include "sorvik_codec/block/zigzag.h"

extern "C" {

void QXQuantize(int16_t* coefs, const float* factors) {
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
