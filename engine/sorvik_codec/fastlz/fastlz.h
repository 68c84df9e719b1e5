// FastLZ level 1, the block format inside every compressed tile: a sequence of instructions, each a
// literal run of 1–32 bytes or a back reference of 3–264 bytes at a distance of 1–8,192. The first
// instruction is always a literal run, and its opcode's top three bits (0) mark the level.
// Stateless and allocation-free; safe on any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

namespace sorvik_codec::fastlz {

inline constexpr std::size_t kMaxLiteralRun = 32;
inline constexpr std::size_t kMinMatch = 3;
inline constexpr std::size_t kMaxMatch = 264;
inline constexpr std::size_t kMaxDistance = 8192;

enum class FastLzError {
  OutputTooSmall,    // the block needs more room than the output has; nothing past it was written
  NotLevelOne,       // the first opcode's top three bits are not 0
  TruncatedInput,    // an instruction runs past the end of the block
  ReferenceTooFar,   // a back reference points before the start of the output
};

// The largest block `compress` makes of `length` bytes (all literals).
constexpr std::size_t max_compressed_size(std::size_t length) {
  return length + (length + kMaxLiteralRun - 1) / kMaxLiteralRun;
}

// Codes `input` into `output`; the bytes written. Empty input gives an empty block.
std::expected<std::size_t, FastLzError> compress(std::span<const std::uint8_t> input,
                                                 std::span<std::uint8_t> output);

// Decodes a whole block into `output`; the bytes written. Reads only `input` and writes only
// `output`, whatever the bytes are. An empty block decodes to nothing.
std::expected<std::size_t, FastLzError> decompress(std::span<const std::uint8_t> input,
                                                   std::span<std::uint8_t> output);

}  // namespace sorvik_codec::fastlz
