// Quantisation tables built arithmetically from one number (64 entries, row-major 8×8).
#include "sorvik_codec/primitives/qx_primitives.h"

extern "C" {

void QXGenerateInverseQTable(uint32_t quality, int16_t* out) {
  for (uint32_t r = 0; r < 8; ++r) {
    // Quality 10 gives 11 at the first entry and 151 at the last. The casts keep the low 16 bits,
    // so large qualities wrap.
    for (uint32_t c = 0; c < 8; ++c) out[r * 8 + c] = static_cast<int16_t>(static_cast<uint16_t>((1 + r + c) * quality + 1));
  }
}

void QXGenerateForwardQTable(uint32_t quality, float* out) {
  for (uint32_t r = 0; r < 8; ++r) {
    // This is 1 / (8 × the inverse entry) while nothing wraps: quality 10 starts with 1/88, from
    // 11.
    for (uint32_t c = 0; c < 8; ++c) out[r * 8 + c] = 1.0f / static_cast<float>(8 * (1 + r + c) * quality + 8);
  }
}

void QXPrepareForwardQTable(const int16_t* in, float* out) {
  // Same factor of 8 for a given table; a zero entry divides to infinity.
  for (int i = 0; i < 64; ++i) out[i] = 1.0f / static_cast<float>(static_cast<int32_t>(in[i]) * 8);
}

void QXGenerateFlatQTable(int32_t value, int16_t* out) {
  for (int i = 0; i < 64; ++i) out[i] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value)));
}

}  // extern "C"
