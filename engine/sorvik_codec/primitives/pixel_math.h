// The per-pixel formulas of the colour transform, shared by the scalar reference and the scalar
// tails of the vector kernels. ">>" on negative values is an arithmetic shift (floor).
#pragma once

#include <cstddef>
#include <cstdint>

namespace sorvik_codec::primitives::math {

inline std::uint8_t clamp_byte(std::int64_t v) {
  return v <= 0 ? std::uint8_t{0} : v >= 255 ? std::uint8_t{255} : static_cast<std::uint8_t>(v);
}

inline std::uint8_t luma(int b, int g, int r) { return clamp_byte((r + 2 * g + b) >> 2); }
inline std::uint8_t co(int b, int r) { return clamp_byte(((r - b) >> 1) + 128); }
inline std::uint8_t cg(int b, int g, int r) { return clamp_byte(((2 * g - r - b) >> 2) + 128); }

inline void to_ycocg_pixel(const std::uint8_t* px, std::uint8_t* y, std::uint8_t* c_o, std::uint8_t* c_g) {
  const int b = px[0], g = px[1], r = px[2];
  *y = luma(b, g, r);
  *c_o = co(b, r);
  *c_g = cg(b, g, r);
}

inline void to_bgra_pixel(int y, int c_o, int c_g, std::uint8_t* px) {
  const int d_co = c_o - 128;
  const int d_cg = c_g - 128;
  px[0] = clamp_byte(y - d_co - d_cg);
  px[1] = clamp_byte(y + d_cg);
  px[2] = clamp_byte(y + d_co - d_cg);
  px[3] = 255;
}

// Chroma of one 2×2 square from the floored means of its four pixels (rows one `stride` apart).
inline void chroma_of_square(const std::uint8_t* px, std::size_t stride, std::uint8_t* c_o, std::uint8_t* c_g) {
  int sum[3];
  for (int c = 0; c < 3; ++c) sum[c] = (px[c] + px[4 + c] + px[stride + c] + px[stride + 4 + c]) >> 2;
  *c_o = co(sum[0], sum[2]);
  *c_g = cg(sum[0], sum[1], sum[2]);
}

// Pixel i of an upsampled tile of side `side` (> 0): chroma from sample (row/2)·(side/2) + col/2.
// Odd sides reuse the last sample of the plane for their last row and column; a side of 1 has no
// chroma sample and takes neutral chroma.
inline void upsample_pixel(const std::uint8_t* y, const std::uint8_t* c_o, const std::uint8_t* c_g, std::uint8_t* bgra,
                           std::size_t i, std::size_t side) {
  const std::size_t half = side / 2;
  if (half == 0) {
    to_bgra_pixel(y[i], 128, 128, bgra + i * 4);
    return;
  }
  const std::size_t row = i / side, col = i % side;
  const std::size_t c = (row / 2 < half ? row / 2 : half - 1) * half + (col / 2 < half ? col / 2 : half - 1);
  to_bgra_pixel(y[i], c_o[c], c_g[c], bgra + i * 4);
}

// One axis of a bilinear sample: output index i at source position i × ratio, between source
// indices first and second (clamped to the last index, so no read leaves the source) with weight
// `frac` on the second.
struct BilinearTap {
  std::size_t first;
  std::size_t second;
  float frac;
};
inline BilinearTap bilinear_tap(std::size_t i, float ratio, std::size_t size) {
  const float at = static_cast<float>(i) * ratio;
  const auto whole = static_cast<std::size_t>(at);
  const std::size_t first = whole < size - 1 ? whole : size - 1;
  return {first, first + 1 < size ? first + 1 : size - 1, at - static_cast<float>(first)};
}

// Calls sample(output pixel index, row tap, column tap) for every pixel of a dh × dw bilinear
// resampling of an sh × sw source, row by row.
template <typename Sample>
void for_each_bilinear_sample(std::size_t sh, std::size_t sw, std::size_t dh, std::size_t dw, Sample&& sample) {
  if (sh == 0 || sw == 0) return;
  const float ry = static_cast<float>(sh) / static_cast<float>(dh);
  const float rx = static_cast<float>(sw) / static_cast<float>(dw);
  for (std::size_t i = 0; i < dh; ++i) {
    const BilinearTap row = bilinear_tap(i, ry, sh);
    for (std::size_t j = 0; j < dw; ++j) sample(i * dw + j, row, bilinear_tap(j, rx, sw));
  }
}

}  // namespace sorvik_codec::primitives::math
