/*
 * Keeps a bit vector's byte count in step with its bit count; equality compares the dead bits too.
 */
#include "sorvik_codec/h264/tile_bitmap.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace sorvik_codec::h264 {

TileBitmap::TileBitmap(std::size_t bits) : bytes_((bits + 7) / 8, 0), bits_(bits) {}

TileBitmap TileBitmap::from_storage(std::span<const std::uint8_t> storage, std::size_t bits) {
  TileBitmap map;
  // Asking for 20 bits of 2 bytes gives 16, so the copy stays inside `storage`.
  map.bits_ = std::min(bits, 8 * storage.size());
  map.bytes_.assign(storage.begin(), storage.begin() + static_cast<std::ptrdiff_t>((map.bits_ + 7) / 8));
  return map;
}

void TileBitmap::set(std::size_t bit, bool value) {
  const auto mask = static_cast<std::uint8_t>(1u << (bit % 8));
  if (value) {
    bytes_[bit / 8] |= mask;
  } else {
    bytes_[bit / 8] &= static_cast<std::uint8_t>(~mask);
  }
}

void TileBitmap::push(bool value) {
  // At 8 bits the last byte is full, so the ninth needs a new one.
  if (bits_ % 8 == 0) bytes_.push_back(0);
  // The bit gained may be a dead bit that from_storage left set, so false is written too.
  ++bits_;
  set(bits_ - 1, value);
}

std::string TileBitmap::debug() const { return fmt::format("TileBitmap {{ bits: {}, storage: {} }}", bits_, bytes_); }

}  // namespace sorvik_codec::h264
