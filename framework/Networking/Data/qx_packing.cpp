/*
 * Packs integers into raw bytes, reads them back, and compresses or expands whole blocks with
 * FastLZ. The 8, 16 and 32-bit calls share two little-endian templates, while the 64-bit pair has
 * loops of its own in the opposite byte order. Each pack or unpack call returns the position after
 * its bytes.
 */
#include "framework/Networking/Data/qx_packing.h"

#include <algorithm>
#include <cmath>

#include "sorvik_codec/fastlz/fastlz.h"

namespace framework::networking::data {

namespace {

template <typename T>
std::uint8_t* pack_le(std::uint8_t* destination, T value) {
  // Lowest byte first: the 16-bit value 0x1234 is stored as 34 12.
  for (std::size_t i = 0; i < sizeof(T); ++i) destination[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return destination + sizeof(T);
}

template <typename T>
const std::uint8_t* unpack_le(const std::uint8_t* source, T* value) {
  T v = 0;
  // The byte is widened to T before the shift; left as an int, a byte of 0x80 or more moved up by
  // 24 bits would run into the sign.
  for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>(v | (static_cast<T>(source[i]) << (8 * i)));
  *value = v;
  return source + sizeof(T);
}

}  // namespace

std::uint8_t* QXPacki8(std::uint8_t* destination, std::uint8_t value) { return pack_le(destination, value); }
std::uint8_t* QXPacki16(std::uint8_t* destination, std::uint16_t value) { return pack_le(destination, value); }
std::uint8_t* QXPacki32(std::uint8_t* destination, std::uint32_t value) { return pack_le(destination, value); }

std::uint8_t* QXPacki64(std::uint8_t* destination, std::uint64_t value) {
  // Highest byte first, so the value 1 is stored as seven zero bytes and then 01. QXUnpacki64
  // relies on this order.
  for (std::size_t i = 0; i < 8; ++i) destination[i] = static_cast<std::uint8_t>(value >> (8 * (7 - i)));
  return destination + 8;
}

const std::uint8_t* QXUnpacki8(const std::uint8_t* source, std::uint8_t* value) { return unpack_le(source, value); }
const std::uint8_t* QXUnpacki16(const std::uint8_t* source, std::uint16_t* value) { return unpack_le(source, value); }
const std::uint8_t* QXUnpacki32(const std::uint8_t* source, std::uint32_t* value) { return unpack_le(source, value); }

const std::uint8_t* QXUnpacki64(const std::uint8_t* source, std::uint64_t* value) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | source[i];
  *value = v;
  return source + 8;
}

std::vector<std::uint8_t> QXCompress(std::span<const std::uint8_t> data) {
  if (data.empty()) return {};
  // The larger of ceil(n * 1.05), taken through a 32-bit float, and FastLZ's smallest output of 66.
  const auto grown = static_cast<std::size_t>(std::ceil(static_cast<float>(static_cast<double>(data.size()) * 1.05)));
  // For 10 bytes the first figure is 11, so the 66 applies; 1,000 bytes get 1,050.
  std::vector<std::uint8_t> out(std::max<std::size_t>(grown, 66));
  const auto n = sorvik_codec::fastlz::compress(data, out, sorvik_codec::fastlz::Level::One);
  // The room exceeds the codec's own bound, so it always fits; keep nothing rather than a cut block.
  out.resize(n ? *n : 0);
  return out;
}

std::optional<std::vector<std::uint8_t>> QXDecompress(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out(kQXDecompressCapacity);
  const auto n = sorvik_codec::fastlz::decompress_any_level(data, out);
  // A block that decodes to nothing counts as damaged, so a returned vector has at least one byte.
  if (!n || *n == 0) return std::nullopt;
  out.resize(*n);
  return out;
}

}  // namespace framework::networking::data
