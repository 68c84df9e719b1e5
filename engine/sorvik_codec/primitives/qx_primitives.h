/* The C pixel primitives of the tile bitstream: colour transform between BGRA and YCoCg planes,
 * rectangle and block copies, tile scalers, and the arithmetic quantisation-table generators.
 * C linkage with these exact names and argument orders, but not exported from libSorvik.so.
 * Caller-owned buffers, no allocation, no state, no bounds checks: callers pass buffers large
 * enough for the geometry they name. Pixels are 4 bytes B, G, R, A; plane samples one byte;
 * strides in bytes. Safe on any number of threads at once. */
#ifndef SORVIK_CODEC_QX_PRIMITIVES_H
#define SORVIK_CODEC_QX_PRIMITIVES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Colour transform. Counts are pixels; `side` is the tile's side in pixels. */
void QXBgraToYCoCgConversion(const uint8_t* bgra, uint8_t* y, uint8_t* co, uint8_t* cg, size_t pixelCount);
/* One Y per pixel; one Co and one Cg per 2×2 square, (side/2)² samples row-major. */
void QXBgraToYCoCgConversionDownsample(const uint8_t* bgra, uint8_t* y, uint8_t* co, uint8_t* cg,
                                       size_t pixelCount, size_t side);
void QXYCoCgToBgraConversion(const uint8_t* y, const uint8_t* co, const uint8_t* cg, uint8_t* bgra,
                             size_t pixelCount);
/* Chroma planes of (side/2)² samples, each serving a 2×2 square. Returns pixelCount / side. */
size_t QXYCoCgToBgraConversionUpsample(const uint8_t* y, const uint8_t* co, const uint8_t* cg, uint8_t* bgra,
                                       size_t pixelCount, size_t side);
uint8_t CLAMP_BYTE(int64_t value);

/* Copies and blocks. */
void QXCut(size_t x, size_t y, size_t w, size_t h, size_t srcStride, size_t dstStride, const uint8_t* src,
           uint8_t* dst);
void QXPaste(size_t x, size_t y, size_t w, size_t h, size_t srcStride, size_t dstStride, const uint8_t* src,
             uint8_t* dst);
/* 1 when n is 8, one byte per sample and all 64 bytes are equal; else 0. */
int QXCutBlock(size_t bx, size_t by, size_t n, size_t stride, size_t bytesPerSample, const uint8_t* src,
               uint8_t* dst);
void QXPasteBlock(size_t bx, size_t by, size_t n, size_t stride, size_t bytesPerSample, const uint8_t* block,
                  uint8_t* dst);
/* The first non-zero row comparison (memcmp of `second` against `first`), or 0. */
int QXCompareBlocks(size_t bx, size_t by, size_t n, size_t stride, const uint8_t* first, const uint8_t* second);
void QXConvertBlockU8ToCoef(const uint8_t* in, int16_t* out);

/* Scalers over tile buffers (rows of side × 4 bytes, packed). srcBlockSize must be 64 for the
 * downscale; the upscale ignores it. */
void QXScaleDownBlock(const uint8_t* src, size_t srcBlockSize, size_t factor, uint8_t* dst);
void QXScaleUpBlock(const uint8_t* src, size_t srcBlockSize, size_t factor, uint8_t* dst);
void scaleDownBlocksBy2(const uint8_t* src, uint8_t* dst);
void scaleDownBlocksBy4(const uint8_t* src, uint8_t* dst);
void scaleDownBlocksBy8(const uint8_t* src, uint8_t* dst);
void scaleUp64BlockBy2(const uint8_t* src, uint8_t* dst);
void scaleUp64BlockBy4(const uint8_t* src, uint8_t* dst);
void scaleUp64BlockBy8(const uint8_t* src, uint8_t* dst);
void areaDownSampler(const uint8_t* src, size_t srcHeight, size_t srcWidth, uint8_t* dst, size_t dstHeight,
                     size_t dstWidth);
void bilinearInterpolation(const uint8_t* src, size_t srcHeight, size_t srcWidth, uint8_t* dst, size_t dstHeight,
                           size_t dstWidth);
void generalNearestNeighbors(const uint8_t* src, size_t srcHeight, size_t srcWidth, uint8_t* dst,
                             size_t dstHeight, size_t dstWidth);

/* Quantisation tables from one number (64 entries each). */
void QXGenerateInverseQTable(uint32_t quality, int16_t* out);
void QXGenerateForwardQTable(uint32_t quality, float* out);
void QXPrepareForwardQTable(const int16_t* in, float* out);
void QXGenerateFlatQTable(int32_t value, int16_t* out);

#ifdef __cplusplus
}
#endif

#endif
