// The C tile scalers and their dispatch by factor, over the best kernel set of this processor.
#include "sorvik_codec/fatal.h"
#include "sorvik_codec/primitives/kernels.h"
#include "sorvik_codec/primitives/qx_primitives.h"

using sorvik_codec::primitives::active_kernels;

extern "C" {

// The source of each downscale is a packed 64×64 tile; the outputs take 4096, 1024 and 256 bytes
// for factors 2, 4 and 8.
void scaleDownBlocksBy2(const uint8_t* src, uint8_t* dst) { active_kernels().box_down(src, dst, 2); }
void scaleDownBlocksBy4(const uint8_t* src, uint8_t* dst) { active_kernels().box_down(src, dst, 4); }
void scaleDownBlocksBy8(const uint8_t* src, uint8_t* dst) { active_kernels().box_down(src, dst, 8); }
void scaleUp64BlockBy2(const uint8_t* src, uint8_t* dst) { active_kernels().replicate_up(src, dst, 2); }
void scaleUp64BlockBy4(const uint8_t* src, uint8_t* dst) { active_kernels().replicate_up(src, dst, 4); }
void scaleUp64BlockBy8(const uint8_t* src, uint8_t* dst) { active_kernels().replicate_up(src, dst, 8); }

void areaDownSampler(const uint8_t* src, size_t srcHeight, size_t srcWidth, uint8_t* dst, size_t dstHeight,
                     size_t dstWidth) {
  active_kernels().area_down(src, srcHeight, srcWidth, dst, dstHeight, dstWidth);
}

void bilinearInterpolation(const uint8_t* src, size_t srcHeight, size_t srcWidth, uint8_t* dst, size_t dstHeight,
                           size_t dstWidth) {
  active_kernels().bilinear(src, srcHeight, srcWidth, dst, dstHeight, dstWidth);
}

void generalNearestNeighbors(const uint8_t* src, size_t srcHeight, size_t srcWidth, uint8_t* dst, size_t dstHeight,
                             size_t dstWidth) {
  // Nearest sampling is not a member of KernelSet, so there is one implementation for all
  // processors.
  sorvik_codec::primitives::nearest(src, srcHeight, srcWidth, dst, dstHeight, dstWidth);
}

void QXScaleDownBlock(const uint8_t* src, size_t srcBlockSize, size_t factor, uint8_t* dst) {
  // The size is checked because each branch below assumes rows of 64 pixels and takes no size from
  // the caller.
  if (srcBlockSize != 64) sorvik_codec::fatal("QXBlockUtils", "Assertion failed: srcBlockSize == 64");
  switch (factor) {
    case 2: return scaleDownBlocksBy2(src, dst);
    // 3 does not divide 64, so the reduced tile is 24×24 and is interpolated. This path sets alpha
    // to 255, whereas the box filters average it.
    case 3: return bilinearInterpolation(src, 64, 64, dst, 24, 24);
    case 4: return scaleDownBlocksBy4(src, dst);
    case 8: return scaleDownBlocksBy8(src, dst);
    // Any other factor, including 0 and 1, yields 32×32, so dst needs 4096 bytes.
    default: return areaDownSampler(src, 64, 64, dst, 32, 32);
  }
}

void QXScaleUpBlock(const uint8_t* src, size_t /*srcBlockSize*/, size_t factor, uint8_t* dst) {
  switch (factor) {
    case 2: return scaleUp64BlockBy2(src, dst);
    // Takes the 24×24 tile that the downscale makes for factor 3.
    case 3: return bilinearInterpolation(src, 24, 24, dst, 64, 64);
    case 4: return scaleUp64BlockBy4(src, dst);
    case 8: return scaleUp64BlockBy8(src, dst);
    // Any other factor reads a 32×32 tile. Unlike the factor 2 path, rounding shifts the picks:
    // output column 1 takes sample 1, where replication takes sample 0.
    default: return generalNearestNeighbors(src, 32, 32, dst, 64, 64);
  }
}

}  // extern "C"
