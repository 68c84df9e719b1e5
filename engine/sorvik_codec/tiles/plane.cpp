/*
 * Turns a plane of bytes into one Huffman bitstream of 8×8 blocks and back. Coding cuts out a
 * block, transforms and quantises it (or takes a shortcut when it is flat) and hands the
 * coefficients to the entropy coder; decoding runs the opposite steps. Both directions visit the
 * blocks row by row from the left and carry a DC value, starting at 0, from block to block. A
 * stream therefore only makes sense to a plane of the same size, with the same `luma` choice and
 * matching tables.
 */
#include "sorvik_codec/tiles/plane.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "sorvik_codec/block/islow_avx2.h"
#include "sorvik_codec/block/qx_block.h"
#include "sorvik_codec/huffman/qx_huffman.h"
#include "sorvik_codec/primitives/qx_primitives.h"
#include "sorvik_codec/tiles/util.h"

namespace sorvik_codec::tiles::plane {

namespace {

// Rounds up, so a side of 20 gives 27 / 8 = 3 blocks and a side of 0 gives none.
std::size_t blocks(std::uint32_t side) { return (side + 7u) / 8u; }

// The flat path's DC: float(v × 64 − 8192) × f0, clamped to int16 and truncated toward zero
// (a NaN from an infinite factor gives 0).
std::int16_t flat_dc(std::uint8_t v, float f0) {
  // The result spans −8192 (v = 0) to 8128 (v = 255) before scaling; v = 255 with f0 = 0.0625
  // gives 508.
  const float dc = static_cast<float>(v * 64 - 8192) * f0;
  // Zero times infinity happens at v = 128. The clamp would pass the NaN on, and converting it to
  // an integer is undefined.
  if (std::isnan(dc)) return 0;
  return static_cast<std::int16_t>(std::trunc(std::clamp(dc, -32768.0f, 32767.0f)));
}

}  // namespace

Plane::Plane(std::uint32_t width, std::uint32_t height)
    : data_(static_cast<std::size_t>(width) * height), width_(width), height_(height) {}

std::expected<std::size_t, TransformError> Plane::transform_dct(std::span<const float> factors,
                                                                std::span<std::uint8_t> output, bool luma) const {
  if (factors.size() < 64) return std::unexpected(TransformError::FactorsTooShort);
  const std::size_t columns = blocks(width_), rows = blocks(height_);
  if (columns == 0 || rows == 0) return 0;
  const int component = luma ? 0 : 1;
  pil_code_tag writer{output.data(), output.data() + output.size(), 0, 0, 0};
  int dc = 0;
#if defined(__x86_64__)
  const bool vector = block::has_avx2();
#else
  constexpr bool vector = false;
#endif
  std::array<std::uint8_t, 64> samples;
  std::array<std::int16_t, 64> coefs;
  for (std::size_t by = 0; by < rows; ++by) {
    for (std::size_t bx = 0; bx < columns; ++bx) {
      const bool flat = util::cut_block(bx, by, 8, width_, 1, data_, samples);
      if (flat) {
        // Only the first two coefficients are set here; the other 62 may still hold an earlier
        // block's values, which is why `flat` goes along to the encoder.
        coefs[0] = flat_dc(samples[0], factors[0]);
        coefs[1] = 0;
      } else if (vector) {
#if defined(__x86_64__)
        block::fdct_quantise_avx2(samples.data(), factors.data(), coefs.data());
#endif
      } else {
        QXDCT(samples.data(), coefs.data());
        QXQuantize(coefs.data(), factors.data());
      }
      dc = JPEGEncodeMCU(component, coefs.data(), &writer, dc, flat);
    }
  }
  // Must come before the overflow test and the length, since the last bits can still advance `out`
  // or run out of room.
  FlushCode(&writer);
  if (writer.overflow) return std::unexpected(TransformError::DoesNotFit);
  return static_cast<std::size_t>(writer.out - output.data());
}

std::size_t Plane::transform_inverse_dct(std::span<const std::int16_t, 64> steps,
                                         std::span<const std::uint8_t> input, bool luma) {
  const std::size_t columns = blocks(width_), rows = blocks(height_);
  const int component = luma ? 0 : 1;
  QXDecodeState* reader = QXPrimeDecode(input.data(), input.size());
  std::int32_t dc = 0;
  std::array<std::int16_t, 64> coefs;
  std::array<std::uint8_t, 64> samples;
  for (std::size_t by = 0; by < rows; ++by) {
    for (std::size_t bx = 0; bx < columns; ++bx) {
      coefs.fill(0);
      // A bad code leaves garbage in this block and the next ones decode from the same place;
      // decoding still ends after the last block.
      (void)JPEGDecodeMCU(reader, coefs.data(), &dc, component);
      QXIDCT(coefs.data(), steps.data(), samples.data());
      const std::size_t x = bx * 8, y = by * 8;
      // Only whole blocks may be pasted directly. At width 20 the third block starts at 16 and 24
      // > 20, so the row copies below take w = 4 samples.
      if (x + 8 <= width_ && y + 8 <= height_) {
        QXPasteBlock(bx, by, 8, width_, 1, samples.data(), data_.data());
        continue;
      }
      const std::size_t w = std::min<std::size_t>(8, width_ - x), h = std::min<std::size_t>(8, height_ - y);
      for (std::size_t r = 0; r < h; ++r) std::memcpy(data_.data() + (y + r) * width_ + x, samples.data() + r * 8, w);
    }
  }
  // Read the count while the reader still exists; the next call releases it.
  const std::size_t consumed = QXBytesProcessed(reader, input.data());
  QXDeprimeDecode(reader);
  return consumed;
}

}  // namespace sorvik_codec::tiles::plane
