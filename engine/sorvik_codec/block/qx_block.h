/* The C block functions of the tile bitstream: the 8×8 forward and inverse integer DCTs (over
 * libjpeg-turbo's islow pair), quantisation, and debugging aids. Coefficient blocks are 64 signed
 * 16-bit values in natural row-major order; byte blocks are 64 bytes packed, rows 8 apart.
 * C linkage with these exact names and argument orders, not exported from libSorvik.so.
 * Caller-owned buffers, no state: safe on any number of threads at once. */
#ifndef SORVIK_CODEC_QX_BLOCK_H
#define SORVIK_CODEC_QX_BLOCK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Forward DCT of raw samples (no level shift): orthonormal coefficients × 8, the DC then brought
 * to (DC & 0x3FFF) − 8192, which is the DC of the samples shifted by −128. */
void QXDCT(const uint8_t* block, int16_t* coefs);
/* The same with the DC reduced by 8192 without the mask. */
void QXDCTReference(const uint8_t* block, int16_t* coefs);
/* coefs[i] = float(coefs[i]) × factors[i], nearest with ties to even, saturated to int16;
 * a result that is not finite or not representable in 32 bits gives −32768. */
void QXQuantize(int16_t* coefs, const float* factors);
/* Dequantises by `steps`, inverse DCT, adds 128 and clamps to 0–255 into `out`. */
void QXIDCT(const int16_t* coefs, const int16_t* steps, uint8_t* out);
/* Sets coefs[0] to coefs[0] × steps[0] + 1024 (16-bit) and runs the inverse DCT with steps[0]
 * taken as 1. */
void QXIDCTReference(int16_t* coefs, const int16_t* steps, uint8_t* out);

/* Divisor-table quantisation: divisors[i] reciprocal, [64 + i] correction, [192 + i] shift
 * (+ 32, mod 64); results cut to 16 bits and stored sign-extended. */
void quantize(int32_t* out, const uint32_t* divisors, const int32_t* in);
/* Zeroes the coefficients at zig-zag positions first … end − 1. */
void QXZeroForwardCoefRange(int32_t* coefs, int first, int end);

/* Eight lines of eight "%d " values on stdout. */
void QXPrintMatrixi32(const int32_t* block);
void QXPrintMatrixi16(const int16_t* block);
void QXPrintMatrixi8(const int8_t* block);

#ifdef __cplusplus
}
#endif

#endif
