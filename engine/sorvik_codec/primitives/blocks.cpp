// Rectangle and block copies between frames, tile buffers, planes and 8×8 blocks. The single-byte
// 8×8 paths move a block as eight 64-bit words and test flatness on the same loads.
#include <cstring>

#include "sorvik_codec/primitives/block8.h"
#include "sorvik_codec/primitives/qx_primitives.h"

namespace {

// Rows of `row_bytes`; the two widths the codec uses most get their copy size fixed at compile time.
template <std::size_t RowBytes>
void copy_rows_fixed(const uint8_t* src, size_t src_stride, uint8_t* dst, size_t dst_stride, size_t rows) {
  for (size_t r = 0; r < rows; ++r) std::memcpy(dst + r * dst_stride, src + r * src_stride, RowBytes);
}

// Widths are counts of 4-byte pixels, so cases 8 and 64 are rows of 32 and 256 bytes. Rows go
// through memcpy, so source and destination must not overlap.
void copy_rows(const uint8_t* src, size_t src_stride, uint8_t* dst, size_t dst_stride, size_t rows, size_t pixels) {
  switch (pixels) {
    case 8: return copy_rows_fixed<32>(src, src_stride, dst, dst_stride, rows);
    case 64: return copy_rows_fixed<256>(src, src_stride, dst, dst_stride, rows);
    default:
      for (size_t r = 0; r < rows; ++r) std::memcpy(dst + r * dst_stride, src + r * src_stride, pixels * 4);
  }
}

}  // namespace

extern "C" {

void QXCut(size_t x, size_t y, size_t w, size_t h, size_t srcStride, size_t dstStride, const uint8_t* src,
           uint8_t* dst) {
  // Columns count pixels but strides count bytes: x = 3, y = 2 with a stride of 256 starts at byte
  // 12 + 512 = 524.
  copy_rows(src + x * 4 + y * srcStride, srcStride, dst, dstStride, h, w);
}

void QXPaste(size_t x, size_t y, size_t w, size_t h, size_t srcStride, size_t dstStride, const uint8_t* src,
             uint8_t* dst) {
  copy_rows(src, srcStride, dst + x * 4 + y * dstStride, dstStride, h, w);
}

int QXCutBlock(size_t bx, size_t by, size_t n, size_t stride, size_t bytesPerSample, const uint8_t* src,
               uint8_t* dst) {
  // bx and by count whole blocks: n = 8, one byte per sample, stride 64, bx = 2, by = 1 starts at
  // byte 16 + 512 = 528.
  const uint8_t* from = src + n * bytesPerSample * bx + n * stride * by;
  // Flatness is tested on this path alone. The 0 returned after the general loop means "not
  // tested", so a flat block of another size also yields 0.
  if (n == 8 && bytesPerSample == 1) return sorvik_codec::primitives::block8::cut(from, stride, dst) ? 1 : 0;
  for (size_t r = 0; r < n; ++r) std::memcpy(dst + r * n * bytesPerSample, from + r * stride, n * bytesPerSample);
  return 0;
}

void QXPasteBlock(size_t bx, size_t by, size_t n, size_t stride, size_t bytesPerSample, const uint8_t* block,
                  uint8_t* dst) {
  uint8_t* to = dst + n * bytesPerSample * bx + n * stride * by;
  if (n == 8 && bytesPerSample == 1) return sorvik_codec::primitives::block8::paste(block, to, stride);
  for (size_t r = 0; r < n; ++r) std::memcpy(to + r * stride, block + r * n * bytesPerSample, n * bytesPerSample);
}

int QXCompareBlocks(size_t bx, size_t by, size_t n, size_t stride, const uint8_t* first, const uint8_t* second) {
  // The 4 is the pixel size, so this works on BGRA pixels, unlike the block copies, which take the
  // sample size as a parameter.
  const size_t offset = n * (stride * by + bx * 4);
  for (size_t r = 0; r < n; ++r) {
    // With `second` as the left operand, a positive result means `second` has the larger byte at
    // the first difference.
    const int c = std::memcmp(second + offset + r * stride, first + offset + r * stride, n * 4);
    if (c != 0) return c;
  }
  return 0;
}

void QXConvertBlockU8ToCoef(const uint8_t* in, int16_t* out) {
  // Samples are widened without a level shift: 200 stays 200, and 128 is not subtracted.
  for (int i = 0; i < 64; ++i) out[i] = in[i];
}

}  // extern "C"
