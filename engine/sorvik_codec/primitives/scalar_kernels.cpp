// The scalar reference of every pixel primitive: the formulas as written, one pixel at a time.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "sorvik_codec/primitives/kernels.h"
#include "sorvik_codec/primitives/pixel_math.h"

namespace sorvik_codec::primitives {
namespace {

void to_ycocg(const std::uint8_t* bgra, std::uint8_t* y, std::uint8_t* co, std::uint8_t* cg, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) math::to_ycocg_pixel(bgra + i * 4, y + i, co + i, cg + i);
}

void to_ycocg_downsample(const std::uint8_t* bgra, std::uint8_t* y, std::uint8_t* co, std::uint8_t* cg,
                         std::size_t count, std::size_t side) {
  for (std::size_t i = 0; i < count; ++i) y[i] = math::luma(bgra[i * 4], bgra[i * 4 + 1], bgra[i * 4 + 2]);
  // Such a side holds no 2×2 square, and a side of 0 would divide by zero below. Luma is already
  // written; the chroma planes stay untouched.
  if (side < 2) return;
  const std::size_t half = side / 2;
  // Only whole pairs of rows give chroma. Side 5 with 25 pixels has half = 2 and row_pairs = 2, so
  // the fifth row and fifth column contribute luma only.
  const std::size_t row_pairs = count / side / 2;
  for (std::size_t j = 0; j < row_pairs; ++j) {
    for (std::size_t i = 0; i < half; ++i) {
      math::chroma_of_square(bgra + (2 * j * side + 2 * i) * 4, side * 4, co + j * half + i, cg + j * half + i);
    }
  }
}

void from_ycocg(const std::uint8_t* y, const std::uint8_t* co, const std::uint8_t* cg, std::uint8_t* bgra,
                std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) math::to_bgra_pixel(y[i], co[i], cg[i], bgra + i * 4);
}

void from_ycocg_upsample(const std::uint8_t* y, const std::uint8_t* co, const std::uint8_t* cg, std::uint8_t* bgra,
                         std::size_t count, std::size_t side) {
  if (side == 0) return;
  for (std::size_t i = 0; i < count; ++i) math::upsample_pixel(y, co, cg, bgra, i, side);
}

void box_down(const std::uint8_t* src, std::uint8_t* dst, std::size_t k) {
  const std::size_t out_side = 64 / k;
  // The shift is log2(k × k), dividing by 4, 16 or 64 pixels. The last arm stands for k = 8, so a
  // new factor needs its own shift.
  const unsigned shift = k == 2 ? 2 : k == 4 ? 4 : 6;
  for (std::size_t j = 0; j < out_side; ++j) {
    for (std::size_t i = 0; i < out_side; ++i) {
      for (std::size_t c = 0; c < 4; ++c) {
        unsigned sum = 0;
        for (std::size_t dy = 0; dy < k; ++dy) {
          // For k = 4, j = 1, i = 2 the square starts at row 4, column 8 of the source, which is
          // byte (4 × 64 + 8) × 4 = 1056.
          for (std::size_t dx = 0; dx < k; ++dx) sum += src[((j * k + dy) * 64 + i * k + dx) * 4 + c];
        }
        dst[(j * out_side + i) * 4 + c] = static_cast<std::uint8_t>(sum >> shift);
      }
    }
  }
}

void replicate_up(const std::uint8_t* src, std::uint8_t* dst, std::size_t k) {
  const std::size_t in_side = 64 / k;
  for (std::size_t y = 0; y < 64; ++y) {
    // With k = 4, output row 5, column 9 reads source row 1, column 2, which is pixel 18 of the
    // 16-wide input.
    for (std::size_t x = 0; x < 64; ++x) std::memcpy(dst + (y * 64 + x) * 4, src + ((y / k) * in_side + x / k) * 4, 4);
  }
}

void area_down(const std::uint8_t* src, std::size_t sh, std::size_t sw, std::uint8_t* dst, std::size_t dh,
               std::size_t dw) {
  if (dh == 0 || dw == 0) return;
  // This filter only shrinks. A target larger than the source on either axis would make that
  // factor 0, so the output is zeroed instead, alpha included.
  if (sh < dh || sw < dw) {
    std::memset(dst, 0, dh * dw * 4);
    return;
  }
  // Factors are whole numbers: shrinking 64 to 24 gives 2, so only the first 48 rows or columns
  // are read and the rest has no influence.
  const std::size_t fy = sh / dh, fx = sw / dw;
  const float scale = 1.0f / static_cast<float>(fx * fy);
  for (std::size_t j = 0; j < dh; ++j) {
    for (std::size_t k = 0; k < dw; ++k) {
      for (std::size_t c = 0; c < 4; ++c) {
        std::uint32_t sum = 0;
        for (std::size_t yy = j * fy; yy < j * fy + fy; ++yy) {
          for (std::size_t xx = k * fx; xx < k * fx + fx; ++xx) sum += src[(yy * sw + xx) * 4 + c];
        }
        // The conversion truncates, so the mean is rounded down. Alpha is averaged like the
        // colours.
        const auto v = static_cast<std::int64_t>(static_cast<float>(sum) * scale);
        dst[(j * dw + k) * 4 + c] = math::clamp_byte(v);
      }
    }
  }
}

void bilinear(const std::uint8_t* src, std::size_t sh, std::size_t sw, std::uint8_t* dst, std::size_t dh,
              std::size_t dw) {
  // Near the far edge both taps can be the same pixel: going from 24 to 64, output 63 lies at
  // 23.625, so first and second are both 23 and the fraction has no effect.
  math::for_each_bilinear_sample(sh, sw, dh, dw, [&](std::size_t at, const math::BilinearTap& y, const math::BilinearTap& x) {
    const std::uint8_t* p = src + (y.first * sw + x.first) * 4;
    const std::uint8_t* r = src + (y.first * sw + x.second) * 4;
    const std::uint8_t* q = src + (y.second * sw + x.first) * 4;
    const std::uint8_t* s = src + (y.second * sw + x.second) * 4;
    const float fx = x.frac, fy = y.frac;
    std::uint8_t* out = dst + at * 4;
    for (int c = 0; c < 3; ++c) {
      // The weights sum to 1: fx = 0.5 and fy = 0.25 give p and r 0.375 each, q and s 0.125 each.
      // Keep the grouping of products and sums, since float rounding depends on it and the vector
      // form follows the same order.
      const float v = float(s[c]) * fx * fy +
                      (float(q[c]) * (1 - fx) * fy + (float(p[c]) * (1 - fx) * (1 - fy) + float(r[c]) * fx * (1 - fy)));
      out[c] = math::clamp_byte(static_cast<std::int64_t>(v));
    }
    // Alpha is not interpolated; the result is opaque whatever the source holds.
    out[3] = 255;
  });
}

}  // namespace

// Initialised by position, so the order must follow the fields of KernelSet. box_down and
// replicate_up share a signature, as do area_down and bilinear, so swapping either pair would
// still compile.
const KernelSet kScalarKernels{"scalar",  to_ycocg,  to_ycocg_downsample, from_ycocg, from_ycocg_upsample,
                               box_down,  replicate_up, area_down,        bilinear};

void nearest(const std::uint8_t* src, std::size_t sh, std::size_t sw, std::uint8_t* dst, std::size_t dh,
             std::size_t dw) {
  // An empty source has no pixel to pick, and from - 1 would wrap around below. The output is left
  // as it was.
  if (sh == 0 || sw == 0) return;
  const auto pick = [](std::size_t i, std::size_t from, std::size_t to) {
    // Halves round away from zero: going from 32 to 64, output 1 lies at 0.5 and takes sample 1,
    // and output 63 lies at 31.5, rounds to 32 and is held at 31 by the min.
    const float at = std::round(static_cast<float>(i) * static_cast<float>(from) / static_cast<float>(to));
    return std::min(static_cast<std::size_t>(at), from - 1);
  };
  // pick returns at most sh - 1, so this value matches no row and the first output row is built
  // from the source, never copied from before dst.
  std::size_t previous_row = sh;  // none yet
  for (std::size_t i = 0; i < dh; ++i) {
    std::uint8_t* out = dst + i * dw * 4;
    const std::size_t row = pick(i, sh, dh);
    if (row == previous_row) {  // upscaling repeats rows: copy the row just made
      std::memcpy(out, out - dw * 4, dw * 4);
      continue;
    }
    previous_row = row;
    const std::uint8_t* in = src + row * sw * 4;
    for (std::size_t j = 0; j < dw; ++j) std::memcpy(out + j * 4, in + pick(j, sw, dw) * 4, 4);
  }
}

}  // namespace sorvik_codec::primitives
