// One colour plane of a tile (Y, Co or Cg) and its coding as 8×8 blocks: forward DCT,
// quantisation and the Huffman bitstream, and back. Planes whose sides are not multiples of 8
// code ceil(side / 8) blocks; the part of an edge block outside the plane is not written back.
// A plane is owned by one thread at a time; the transforms share only constant code tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace sorvik_codec::tiles::plane {

enum class TransformError {
  FactorsTooShort,  // fewer than the 64 forward factors a block needs (an empty list among them)
  DoesNotFit,       // the bitstream needs more than the output's capacity; nothing past it was written
};

class Plane {
 public:
  // Zero-filled.
  Plane(std::uint32_t width, std::uint32_t height);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::span<std::uint8_t> data() { return data_; }
  std::span<const std::uint8_t> data() const { return data_; }

  // Codes the plane into `output` (component 0 for luma, 1 otherwise); the bytes written.
  std::expected<std::size_t, TransformError> transform_dct(std::span<const float> factors,
                                                           std::span<std::uint8_t> output, bool luma) const;

  // Fills the plane from `input`; the input bytes consumed (a partly used last byte counts).
  std::size_t transform_inverse_dct(std::span<const std::int16_t, 64> steps, std::span<const std::uint8_t> input,
                                    bool luma);

 private:
  std::vector<std::uint8_t> data_;
  std::uint32_t width_, height_;
};

}  // namespace sorvik_codec::tiles::plane
