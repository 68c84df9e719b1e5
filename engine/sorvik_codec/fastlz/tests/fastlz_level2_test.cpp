/*
 * Tests level-2 blocks in both directions. Hand-assembled blocks, some built on generated history,
 * pin down what the decoder accepts and which error each damaged block gives, without relying on
 * the compressor. The compressor is then checked by round trips through that decoder, by size
 * bounds, and by giving it too little room. The random inputs come from fixed seeds, so each run
 * sees the same bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sorvik_codec/fastlz/fastlz.h"
#include "block_bytes.h"

namespace level2_test {

namespace fastlz = sorvik_codec::fastlz;
using fastlz::FastLzError;
using fastlz::Level;
using fastlz_tests::Bytes;
using fastlz_tests::text;

// The default capacity of 131,072 bytes exceeds every expected output in the hand-assembled cases,
// so a size error there means a wrongly read length.
std::expected<Bytes, FastLzError> decode(const Bytes& block, std::size_t capacity = 1 << 17) {
  return fastlz_tests::decode_with(fastlz::decompress_any_level, block, capacity);
}

// `count` bytes of history as level-2 literal runs (the first opcode carries the mark).
Bytes history_block(std::size_t count, Bytes& expected) {
  Bytes block;
  for (std::size_t at = 0; at < count;) {
    const std::size_t run = std::min<std::size_t>(32, count - at);
    // Only the first opcode gets the mark; on a later one, 0x20 would read as a match. For 9,000
    // bytes this makes 281 full runs and a last run of 8 with opcode 0x07.
    block.push_back(static_cast<std::uint8_t>((block.empty() ? 0x20 : 0x00) | (run - 1)));
    for (std::size_t i = 0; i < run; ++i, ++at) {
      // The at / 251 term keeps the pattern from repeating every 256 bytes, so a reference that is
      // wrong by 256 copies different bytes and is noticed.
      const auto b = static_cast<std::uint8_t>((at * 7 + at / 251) & 0xFF);
      block.push_back(b);
      expected.push_back(b);
    }
  }
  return block;
}

// Appends one instruction to the block and, to expected, the bytes it should copy. The caller must
// pass an expected that already holds the history, with distance no larger than its size. It grows
// byte by byte, so a copy longer than its distance would repeat its own output as the decoder
// does.
Bytes with_reference(Bytes block, Bytes& expected, const Bytes& instruction, std::size_t length,
                     std::size_t distance) {
  block.insert(block.end(), instruction.begin(), instruction.end());
  const std::size_t start = expected.size() - distance;
  for (std::size_t i = 0; i < length; ++i) expected.push_back(expected[start + i]);
  return block;
}

TEST(FastLzLevel2, HandAssembledBlocksDecode) {
  struct Case {
    const char* name;
    Bytes block;
    Bytes expected;
  };
  // Expected sizes count the opening literal too: 0xC0 has 6 in its top bits, so length 8 at
  // distance 1, and with the first 'z' that makes 9 bytes.
  std::vector<Case> cases = {
      {"empty", {}, {}},
      {"literals only, marked", {0x22, 'a', 'b', 'c'}, text("abc")},
      {"short match, length 8", {0x20, 'z', 0xC0, 0x00}, Bytes(9, 'z')},
      {"long match, one length byte: 9 + 5", {0x20, 'q', 0xE0, 0x05, 0x00}, Bytes(15, 'q')},
      {"length bytes of 255 continue: 9 + 255 + 3", {0x20, 'q', 0xE0, 0xFF, 0x03, 0x00}, Bytes(268, 'q')},
      {"a 255 ended by 0: 9 + 255", {0x20, 'q', 0xE0, 0xFF, 0x00, 0x00}, Bytes(265, 'q')},
      {"two 255s: 9 + 510 + 1", {0x20, 'r', 0xE0, 0xFF, 0xFF, 0x01, 0x00}, Bytes(521, 'r')},
      {"overlapping copy, length 4 distance 2", {0x21, 'a', 'b', 0x40, 0x01}, text("ababab")},
      {"level-1 block read by the same call", {0x02, 'a', 'b', 'c', 0x20, 0x02}, text("abcabc")},
  };
  // References at the ends of the near and far ranges, over enough history.
  Bytes expected;
  // 9,000 bytes cover the longest distance used below, 8,450.
  const Bytes history = history_block(9000, expected);
  Bytes e1 = expected, e2 = expected, e3 = expected;
  // The members of a braced list are evaluated in order, so with_reference has extended e1 before
  // it is copied as the expected output. Here 0x3F 0xFE is length 3 with field 0x1FFE, 8,190, the
  // largest that is not the escape.
  cases.push_back({"near reference 8,191 back", with_reference(history, e1, {0x3F, 0xFE}, 3, 8191), e1});
  cases.push_back({"far reference 8,192 back", with_reference(history, e2, {0x5F, 0xFF, 0x00, 0x00}, 4, 8192), e2});
  // 0xFF 0x0B gives length 9 + 11 = 20, the next 0xFF completes the escape field, and 0x01 0x02
  // adds 258 to 8,192.
  cases.push_back({"far reference 8,192 + 0x0102 back, long",
                   with_reference(history, e3, {0xFF, 0x0B, 0xFF, 0x01, 0x02}, 20, 8192 + 0x0102), e3});
  for (const auto& c : cases) {
    const auto out = decode(c.block);
    ASSERT_TRUE(out.has_value()) << c.name;
    EXPECT_EQ(*out, c.expected) << c.name;
  }
}

TEST(FastLzLevel2, DamagedBlocksAreRefused) {
  struct Case {
    const char* name;
    Bytes block;
    FastLzError error;
    std::size_t capacity = 1 << 17;
  };
  Bytes expected;
  Bytes short_history = history_block(8000, expected);
  short_history.insert(short_history.end(), {0x3F, 0xFF, 0x00, 0x00});  // 8,192 back over 8,000 bytes
  // The marks are named one above their bits: 0x40 >> 5 is 2 and 0xE0 >> 5 is 7. The last case
  // lowers the capacity to 100, so a match of 264 meets only 99 free bytes.
  const std::vector<Case> cases = {
      {"level 3 mark", {0x40, 'A'}, FastLzError::UnknownLevel},
      {"level 8 mark", {0xE0, 0x01, 0x00}, FastLzError::UnknownLevel},
      {"literal run past the end", {0x25, 'A', 'B'}, FastLzError::TruncatedInput},
      {"length bytes end on a 255", {0x20, 'q', 0xE0, 0xFF}, FastLzError::TruncatedInput},
      {"far escape without its 16 bits", {0x20, 'q', 0x3F, 0xFF, 0x00}, FastLzError::TruncatedInput},
      {"far reference before the output's start", short_history, FastLzError::ReferenceTooFar},
      {"near reference before the output's start", {0x20, 'a', 0x20, 0x01}, FastLzError::ReferenceTooFar},
      {"long match beyond the output", {0x20, 'q', 0xE0, 0xFF, 0x00, 0x00}, FastLzError::OutputTooSmall, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode(c.block, c.capacity), std::unexpected(c.error)) << c.name;
  }
  // The tile decoder stays level 1 only.
  Bytes out(16);
  EXPECT_EQ(fastlz::decompress(Bytes{0x22, 'a', 'b', 'c'}, out), std::unexpected(FastLzError::NotLevelOne));
}

TEST(FastLzLevel2, CompressorRoundTripsAndUsesTheLongerReach) {
  std::mt19937 rng(11);
  Bytes random(20000);
  for (auto& b : random) b = static_cast<std::uint8_t>(rng());
  // Noise repeated 20,000 bytes later: beyond level 1's reach, inside level 2's far range.
  Bytes noise_twice = random;
  noise_twice.insert(noise_twice.end(), random.begin(), random.end());
  Bytes prose;
  while (prose.size() < 12000) {
    const std::string s = "compressed message buffers carry their length and a level-two block; ";
    prose.insert(prose.end(), s.begin(), s.end());
  }
  // At 70,000 bytes this is the one input here long enough for the compressor's 32-bit table
  // entries; the others use 16-bit ones.
  Bytes long_repeats(70000);
  for (std::size_t i = 0; i < long_repeats.size(); ++i) {
    long_repeats[i] = static_cast<std::uint8_t>(i % 5000 < 100 ? rng() : (i % 5000) * 31 % 251);
  }
  const std::vector<std::pair<const char*, Bytes>> inputs = {
      {"empty", {}},           {"one byte", {0x42}},         {"four equal bytes", {7, 7, 7, 7}},
      {"random", random},      {"flat", Bytes(13320, 0x80)}, {"text", prose},
      {"noise twice", noise_twice}, {"repeats past 64 KiB", long_repeats},
  };
  for (const auto& [name, input] : inputs) {
    Bytes block(fastlz::max_compressed_size(input.size()));
    const auto n = fastlz::compress(input, block, Level::Two);
    ASSERT_TRUE(n.has_value()) << name;
    block.resize(*n);
    // Empty input gives an empty block, which has no opcode to look at.
    if (!input.empty()) {
      EXPECT_EQ(block[0] >> 5, 1) << name;
    }
    // The capacity is exactly the input's size, so decoding even one byte too many fails.
    EXPECT_EQ(decode(block, input.size()), input) << name;
  }
  Bytes block(fastlz::max_compressed_size(noise_twice.size()));
  // As literals alone, each 20,000-byte half takes 20,625 bytes with its opcodes, so staying under
  // 21,000 needs nearly all of the second half to become references.
  EXPECT_LT(*fastlz::compress(noise_twice, block, Level::Two), 21000u);
  EXPECT_GT(*fastlz::compress(noise_twice, block, Level::One), 40000u);
  // One run of 13,320 equal bytes is a handful of instructions, not one per 264 bytes.
  EXPECT_LT(*fastlz::compress(Bytes(13320, 0x80), block, Level::Two), 64u);
}

TEST(FastLzLevel2, CompressorNeverWritesPastItsOutput) {
  std::mt19937 rng(5);
  Bytes input(12000);
  for (auto& b : input) b = static_cast<std::uint8_t>(rng() % 4);
  input.insert(input.end(), input.begin(), input.begin() + 4000);
  Bytes full(fastlz::max_compressed_size(input.size()));
  // The exact size is measured first in a buffer that always suffices, so needed - 1 below is the
  // smallest possible shortage.
  const std::size_t needed = *fastlz::compress(input, full, Level::Two);
  for (const std::size_t room : {std::size_t{0}, std::size_t{1}, needed / 2, needed - 1}) {
    // The vector is larger than the span handed over, so a write past room lands in the 0xAA
    // filler and shows up, instead of leaving the allocation.
    Bytes out(needed + 16, 0xAA);
    EXPECT_EQ(fastlz::compress(input, std::span(out).first(room), Level::Two),
              std::unexpected(FastLzError::OutputTooSmall))
        << room;
    for (std::size_t i = room; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAA) << "room " << room << " byte " << i;
  }
}

}  // namespace level2_test
