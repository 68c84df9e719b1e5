// FastLZ blocks. Level 1 is the block format inside every compressed tile: a sequence of
// instructions, each a literal run of 1–32 bytes or a back reference of 3–264 bytes at a distance of
// 1–8,192. Level 2 (the object layer's compressed message buffers) keeps the literal runs and the
// opcode's 3-bit length, but a length of 7 or more continues in bytes that add up while they read
// 255, and a distance field of 8,191 is followed by 16 bits (high byte first) of a distance from
// 8,192 to 73,727. The first instruction is always a literal run, and its opcode's top three bits
// mark the level (0 for level 1, 1 for level 2). Stateless and allocation-free; safe on any number
// of threads at once.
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
// Level 2: near references reach 8,191 back, far ones (at least 5 bytes long) 73,727.
inline constexpr std::size_t kMaxNearDistanceLevel2 = 8191;
inline constexpr std::size_t kMaxFarDistanceLevel2 = 8192 + 0xFFFF;
inline constexpr std::size_t kMinFarMatchLevel2 = 5;

enum class Level { One = 1, Two = 2 };

enum class FastLzError {
  OutputTooSmall,    // the block needs more room than the output has; nothing past it was written
  NotLevelOne,       // the first opcode's top three bits are not 0
  TruncatedInput,    // an instruction runs past the end of the block
  ReferenceTooFar,   // a back reference points before the start of the output
  UnknownLevel,      // the first opcode marks neither level 1 nor level 2
};

// The largest block `compress` makes of `length` bytes at either level (all literals).
constexpr std::size_t max_compressed_size(std::size_t length) {
  return length + (length + kMaxLiteralRun - 1) / kMaxLiteralRun;
}

// Codes `input` into `output` at level 1 (or the level given); the bytes written. Empty input
// gives an empty block.
std::expected<std::size_t, FastLzError> compress(std::span<const std::uint8_t> input,
                                                 std::span<std::uint8_t> output);
std::expected<std::size_t, FastLzError> compress(std::span<const std::uint8_t> input,
                                                 std::span<std::uint8_t> output, Level level);

// Decodes a whole level-1 block into `output`; the bytes written. Reads only `input` and writes
// only `output`, whatever the bytes are. An empty block decodes to nothing.
std::expected<std::size_t, FastLzError> decompress(std::span<const std::uint8_t> input,
                                                   std::span<std::uint8_t> output);
// The same for a block of either level, read from its first opcode.
std::expected<std::size_t, FastLzError> decompress_any_level(std::span<const std::uint8_t> input,
                                                             std::span<std::uint8_t> output);

}  // namespace sorvik_codec::fastlz
