// The tile bitmap of an H.264 frame: a growable bit vector over bytes, least significant bit
// first (bit i is bit i mod 8 of byte i div 8), stored in exactly ceil(bits / 8) bytes. The unused
// high bits of the last byte are the dead bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sorvik_codec::h264 {

class TileBitmap {
 public:
  TileBitmap() = default;
  // `bits` cleared bits.
  explicit TileBitmap(std::size_t bits);
  // The first `bits` bits of `storage` (at most all of them); the storage is cut to fit, the dead
  // bits of its last byte kept as they were.
  static TileBitmap from_storage(std::span<const std::uint8_t> storage, std::size_t bits);

  std::size_t bits() const { return bits_; }
  std::span<const std::uint8_t> storage() const { return bytes_; }
  // 8 × storage bytes − bits, 0–7.
  std::uint8_t dead_bit_count() const { return static_cast<std::uint8_t>(8 * bytes_.size() - bits_); }

  bool get(std::size_t bit) const { return (bytes_[bit / 8] >> (bit % 8)) & 1; }
  void set(std::size_t bit, bool value);
  void push(bool value);

  // "TileBitmap { bits: 20, storage: [1, 2, 3] }"
  std::string debug() const;

  friend bool operator==(const TileBitmap&, const TileBitmap&) = default;

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t bits_ = 0;
};

}  // namespace sorvik_codec::h264
