/*
 * Expands FastLZ blocks of either level with one templated loop. The two entry points read only
 * the top three bits of the first opcode, to pick a level or refuse the block, and return 0 for an
 * empty block before touching that byte. The loop then moves one position through the input and
 * one through the output, checking each copy against both before making it. The first failed check
 * ends the call with an error, and whatever was decoded before it stays in the output.
 */
#include <cstring>

#include "sorvik_codec/fastlz/fastlz.h"

namespace sorvik_codec::fastlz {

namespace {

// Both levels' instruction loops; the first opcode's level bits are read as a literal run's.
template <Level level>
std::expected<std::size_t, FastLzError> decode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
  std::size_t ip = 0, op = 0;
  while (ip < input.size()) {
    const std::uint8_t opcode = ip == 0 ? (input[0] & 0x1Fu) : input[ip];
    ++ip;
    const unsigned kind = opcode >> 5;
    if (kind == 0) {
      const std::size_t run = (opcode & 0x1Fu) + 1;
      // Comparing with the room left cannot wrap, because ip and op never pass the ends of their
      // buffers.
      if (run > input.size() - ip) return std::unexpected(FastLzError::TruncatedInput);
      if (run > output.size() - op) return std::unexpected(FastLzError::OutputTooSmall);
      std::memcpy(output.data() + op, input.data() + ip, run);
      ip += run;
      op += run;
      continue;
    }
    std::size_t length = kind + 2;
    if (kind == 7) {
      if constexpr (level == Level::One) {
        if (ip >= input.size()) return std::unexpected(FastLzError::TruncatedInput);
        length += input[ip++];
      } else {
        // Starting at 255 forces one read at least; bytes FF 03 give 9 + 255 + 3 = 267.
        std::uint8_t more = 255;
        while (more == 255) {
          if (ip >= input.size()) return std::unexpected(FastLzError::TruncatedInput);
          more = input[ip++];
          length += more;
        }
      }
    }
    if (ip >= input.size()) return std::unexpected(FastLzError::TruncatedInput);
    const std::size_t field = (static_cast<std::size_t>(opcode & 0x1Fu) << 8) | input[ip++];
    std::size_t distance = field + 1;
    // At level 1 the same field is a plain distance of 8,192.
    if (level == Level::Two && field == 0x1FFF) {
      if (input.size() - ip < 2) return std::unexpected(FastLzError::TruncatedInput);
      // Bytes 01 02 give 8,192 + 258 = 8,450.
      distance = kMaxNearDistanceLevel2 + 1 + ((static_cast<std::size_t>(input[ip]) << 8) | input[ip + 1]);
      ip += 2;
    }
    // This must come before the subtraction below, which would otherwise wrap.
    if (distance > op) return std::unexpected(FastLzError::ReferenceTooFar);
    if (length > output.size() - op) return std::unexpected(FastLzError::OutputTooSmall);
    // Byte by byte: a reference closer than its length repeats the bytes it has just written.
    const std::uint8_t* from = output.data() + (op - distance);
    std::uint8_t* to = output.data() + op;
    for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
    op += length;
  }
  return op;
}

}  // namespace

std::expected<std::size_t, FastLzError> decompress(std::span<const std::uint8_t> input,
                                                   std::span<std::uint8_t> output) {
  if (input.empty()) return 0;
  if ((input[0] >> 5) != 0) return std::unexpected(FastLzError::NotLevelOne);
  return decode<Level::One>(input, output);
}

std::expected<std::size_t, FastLzError> decompress_any_level(std::span<const std::uint8_t> input,
                                                             std::span<std::uint8_t> output) {
  if (input.empty()) return 0;
  switch (input[0] >> 5) {
    case 0:
      return decode<Level::One>(input, output);
    case 1:
      return decode<Level::Two>(input, output);
    default:
      return std::unexpected(FastLzError::UnknownLevel);
  }
}

}  // namespace sorvik_codec::fastlz
