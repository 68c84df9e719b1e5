// The C colour-transform primitives, over the best kernel set of this processor.
#include "sorvik_codec/primitives/kernels.h"
#include "sorvik_codec/primitives/pixel_math.h"
#include "sorvik_codec/primitives/qx_primitives.h"

using sorvik_codec::primitives::active_kernels;

extern "C" {

void QXBgraToYCoCgConversion(const uint8_t* bgra, uint8_t* y, uint8_t* co, uint8_t* cg, size_t pixelCount) {
  active_kernels().to_ycocg(bgra, y, co, cg, pixelCount);
}

void QXBgraToYCoCgConversionDownsample(const uint8_t* bgra, uint8_t* y, uint8_t* co, uint8_t* cg, size_t pixelCount,
                                       size_t side) {
  // Both numbers are needed: pixelCount bounds the luma written, while side sets the row length
  // from which the 2×2 squares are formed.
  active_kernels().to_ycocg_downsample(bgra, y, co, cg, pixelCount, side);
}

void QXYCoCgToBgraConversion(const uint8_t* y, const uint8_t* co, const uint8_t* cg, uint8_t* bgra, size_t pixelCount) {
  active_kernels().from_ycocg(y, co, cg, bgra, pixelCount);
}

size_t QXYCoCgToBgraConversionUpsample(const uint8_t* y, const uint8_t* co, const uint8_t* cg, uint8_t* bgra,
                                       size_t pixelCount, size_t side) {
  // Leaves before the division in the return statement; nothing is written to bgra in this case.
  if (side == 0) return 0;
  active_kernels().from_ycocg_upsample(y, co, cg, bgra, pixelCount, side);
  // Counts complete rows: 4096 pixels at side 64 give 64, and a partial last row is dropped by the
  // integer division.
  return pixelCount / side;
}

// Saturates instead of wrapping: -5 gives 0 and 300 gives 255.
uint8_t CLAMP_BYTE(int64_t value) { return sorvik_codec::primitives::math::clamp_byte(value); }

}  // extern "C"
