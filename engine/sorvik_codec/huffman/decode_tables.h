// Decoder lookups for one Annex K table: codes up to kFastBits long in one read of a
// kFastBits-bit look-ahead, longer ones by the per-length code limits of T.81 F.2.2.3.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace sorvik_codec::huffman {

inline constexpr unsigned kFastBits = 10;

struct DecodeTable {
  // (length << 8) | symbol; 0 when the code is longer than kFastBits or absent.
  std::array<std::uint16_t, 1u << kFastBits> fast{};
  std::array<std::int32_t, 17> maxcode{};  // per length, −1 when none
  std::array<std::int32_t, 17> offset{};   // symbol index of a length's first code, minus that code
  std::array<std::uint8_t, 256> symbols{};
};

constexpr DecodeTable make_decode_table(std::span<const std::uint8_t> dht) {
  DecodeTable t{};
  std::int32_t code = 0, index = 0;
  for (unsigned length = 1; length <= 16; ++length) {
    const std::int32_t count = dht[length - 1];
    t.offset[length] = index - code;
    for (std::int32_t i = 0; i < count; ++i, ++code, ++index) {
      const std::uint8_t symbol = dht[16 + index];
      t.symbols[index] = symbol;
      if (length <= kFastBits) {
        const unsigned first = static_cast<unsigned>(code) << (kFastBits - length);
        for (unsigned j = 0; j < (1u << (kFastBits - length)); ++j) {
          t.fast[first + j] = static_cast<std::uint16_t>((length << 8) | symbol);
        }
      }
    }
    t.maxcode[length] = count ? code - 1 : -1;
    code <<= 1;
  }
  return t;
}

}  // namespace sorvik_codec::huffman
