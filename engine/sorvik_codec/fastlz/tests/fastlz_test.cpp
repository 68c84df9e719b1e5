/*
 * Checks the FastLZ level-one decoder and compressor against each other and against known bytes.
 * Hand-assembled and randomly generated blocks go to the decoder together with the output they
 * must give, and damaged blocks must return one exact error. Compressor output is then judged by
 * decoding it again, so the round trips rest on the decoder tests. Each random generator has a
 * fixed seed, which makes a failure repeat on the next run.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sorvik_codec/fastlz/fastlz.h"
#include "block_bytes.h"

namespace {

namespace fastlz = sorvik_codec::fastlz;
using fastlz::FastLzError;
using fastlz_tests::Bytes;
using fastlz_tests::text;

// The default of 64 KiB holds every fixed case below; tests about output bounds pass their own
// capacity.
std::expected<Bytes, FastLzError> decode(const Bytes& block, std::size_t capacity = 1 << 16) {
  return fastlz_tests::decode_with(fastlz::decompress, block, capacity);
}

// 8,192 bytes as 256 literal runs of 32, then a 3-byte reference as far back as the format allows.
Bytes farthest_reference_block(Bytes& expected) {
  Bytes block;
  for (std::size_t run = 0; run < 256; ++run) {
    // A first byte with its top three bits clear is a literal run of its value plus one, so 0x1F
    // announces 32 bytes.
    block.push_back(0x1F);
    for (std::size_t i = 0; i < 32; ++i) {
      // The byte depends on both run and position, so a reference that is off by one would copy
      // different bytes and fail the comparison.
      const auto b = static_cast<std::uint8_t>(run * 7 + i);
      block.push_back(b);
      expected.push_back(b);
    }
  }
  // The low five bits of 0x3F are the upper part of the distance less one: 31 × 256 + 255 = 8,191,
  // hence distance 8,192.
  block.insert(block.end(), {0x3F, 0xFF});  // kind 1 (length 3), distance 0x1FFF + 1
  expected.insert(expected.end(), expected.begin(), expected.begin() + 3);
  return block;
}

TEST(FastLz, HandAssembledBlocksDecode) {
  struct Case {
    const char* name;
    Bytes block;
    Bytes expected;
  };
  // The top three bits of an instruction plus 2 give a match length, so 0xC0 means 6 + 2 = 8 and a
  // distance byte of 0 means distance 1. Top bits of 7 add one length byte before the distance
  // byte: 0xE0, 0x05 is 7 + 2 + 5 = 14, which with the literal 'q' makes 15. The largest length
  // byte, 0xFF, gives 264.
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"literals only", {0x02, 'A', 'B', 'C'}, text("ABC")},
      {"two literal runs", {0x00, 'A', 0x01, 'B', 'C'}, text("ABC")},
      {"short match, length 3 distance 3", {0x02, 'a', 'b', 'c', 0x20, 0x02}, text("abcabc")},
      {"short match, length 8", {0x00, 'z', 0xC0, 0x00}, Bytes(9, 'z')},
      {"long match with its length byte, 9 + 5", {0x00, 'q', 0xE0, 0x05, 0x00}, Bytes(15, 'q')},
      {"longest match, 264", {0x00, 'q', 0xE0, 0xFF, 0x00}, Bytes(265, 'q')},
      {"overlapping copy, length 4 distance 2", {0x01, 'a', 'b', 0x40, 0x01}, text("ababab")},
      {"literal after a match", {0x00, 'x', 0x20, 0x00, 0x00, 'y'}, text("xxxxy")},
  };
  for (const auto& c : cases) {
    const auto out = decode(c.block);
    // ASSERT leaves the test on an error, since the next line dereferences the result.
    ASSERT_TRUE(out.has_value()) << c.name;
    EXPECT_EQ(*out, c.expected) << c.name;
  }
  Bytes expected;
  const Bytes far = farthest_reference_block(expected);
  EXPECT_EQ(decode(far), expected);
}

TEST(FastLz, DamagedBlocksAreRefused) {
  struct Case {
    const char* name;
    Bytes block;
    FastLzError error;
    // Overridden only by the cases that are well formed but need more room than they get.
    std::size_t capacity = 1 << 16;
  };
  Bytes far_expected;
  Bytes too_far = farthest_reference_block(far_expected);
  // Dropping the first literal and shortening its run header to 31 keeps every later instruction
  // aligned, so the missing byte of history is the sole defect.
  too_far.erase(too_far.begin() + 1);  // 8,191 bytes of history before the 8,192-byte reference
  too_far[0] = 0x1E;
  // The top bits of the very first byte carry the level, so a block opening with a match is
  // reported as NotLevelOne, not as a bad reference. In the last case one literal and a match of 3
  // need 4 bytes, one more than the capacity.
  const std::vector<Case> cases = {
      {"level 2 marker", {0x20, 'A'}, FastLzError::NotLevelOne},
      {"match as the first instruction", {0xE0, 0x01, 0x00}, FastLzError::NotLevelOne},
      {"literal run past the end", {0x05, 'A', 'B'}, FastLzError::TruncatedInput},
      {"short match without its distance byte", {0x00, 'a', 0x20}, FastLzError::TruncatedInput},
      {"long match without its length byte", {0x00, 'a', 0xE0}, FastLzError::TruncatedInput},
      {"long match without its distance byte", {0x00, 'a', 0xE0, 0x05}, FastLzError::TruncatedInput},
      {"reference before the output's start", {0x00, 'a', 0x20, 0x01}, FastLzError::ReferenceTooFar},
      {"far reference one byte short of history", too_far, FastLzError::ReferenceTooFar},
      {"literals beyond the output", {0x02, 'A', 'B', 'C'}, FastLzError::OutputTooSmall, 2},
      {"match beyond the output", {0x00, 'a', 0x20, 0x00}, FastLzError::OutputTooSmall, 3},
  };
  for (const auto& c : cases) {
    // Comparing with std::unexpected fails both on success and on a different error.
    EXPECT_EQ(decode(c.block, c.capacity), std::unexpected(c.error)) << c.name;
  }
}

// Random sequences of well-formed instructions, each with the bytes it must produce.
TEST(FastLz, EveryValidStreamDecodes) {
  std::mt19937 rng(37);
  for (int trial = 0; trial < 200; ++trial) {
    Bytes block, expected;
    const int instructions = 1 + static_cast<int>(rng() % 200);
    for (int i = 0; i < instructions; ++i) {
      // The first instruction must be a literal run: its top bits double as the level marker, and
      // a match would have no history to copy from.
      if (i == 0 || rng() % 2 == 0 || expected.empty()) {
        const std::size_t run = 1 + rng() % 32;
        block.push_back(static_cast<std::uint8_t>(run - 1));
        for (std::size_t k = 0; k < run; ++k) {
          const auto b = static_cast<std::uint8_t>(rng());
          block.push_back(b);
          expected.push_back(b);
        }
        continue;
      }
      // Gives 3 to 264, the full range that the two match forms can express.
      const std::size_t length = 3 + rng() % 262;
      // Bounded by the bytes produced so far as well as by the format, so the reference stays
      // inside the history.
      const std::size_t distance = 1 + rng() % std::min<std::size_t>(expected.size(), fastlz::kMaxDistance);
      const std::size_t d = distance - 1;
      // Lengths 3 to 8 fit the top bits as 1 to 6; longer ones use 7 and a separate byte. Length 8
      // at distance 300 has d = 299 = 0x12B and becomes 0xC1, 0x2B.
      if (length < 9) {
        block.push_back(static_cast<std::uint8_t>(((length - 2) << 5) | (d >> 8)));
      } else {
        block.push_back(static_cast<std::uint8_t>(0xE0 | (d >> 8)));
        block.push_back(static_cast<std::uint8_t>(length - 9));
      }
      block.push_back(static_cast<std::uint8_t>(d & 0xFF));
      const std::size_t start = expected.size() - distance;
      // Copying byte by byte matters when length exceeds distance, because later steps read bytes
      // this loop has just appended: "ab" with distance 2 and length 4 becomes "ababab".
      for (std::size_t k = 0; k < length; ++k) expected.push_back(expected[start + k]);
    }
    // The capacity is the exact output size, so the decoder may not demand spare room.
    const auto out = decode(block, expected.size());
    ASSERT_TRUE(out.has_value()) << "trial " << trial;
    ASSERT_EQ(*out, expected) << "trial " << trial;
  }
}

Bytes screen_like() {
  // Rows of a window: a title bar, flat panels and a repeated button, as BGRA.
  Bytes out;
  for (int row = 0; row < 64; ++row) {
    for (int col = 0; col < 64; ++col) {
      const bool bar = row < 8, button = row > 40 && row < 52 && col > 10 && col < 30;
      // The button alternates 0xA0 and 0xA1 by column, a pattern that repeats every 8 bytes, while
      // the panels repeat every 4.
      const std::uint8_t v = bar ? 0x30 : button ? static_cast<std::uint8_t>(0xA0 + (col & 1)) : 0xF0;
      out.insert(out.end(), {v, v, static_cast<std::uint8_t>(v + 4), 0xFF});
    }
  }
  return out;
}

TEST(FastLz, CompressorRoundTrips) {
  std::mt19937 rng(3);
  Bytes random(20000);
  for (auto& b : random) b = static_cast<std::uint8_t>(rng());
  Bytes prose;
  while (prose.size() < 12000) {
    const std::string s = "the tile codec packs three plane bitstreams with fastlz level one; ";
    prose.insert(prose.end(), s.begin(), s.end());
  }
  // Repeats further apart than the farthest reference, which must not be used.
  Bytes distant(30000);
  // The whole sequence restarts every 9,000 bytes, beyond the reach of 8,192, but inside each
  // stretch the values repeat every 251 bytes, which a reference can reach.
  for (std::size_t i = 0; i < distant.size(); ++i) distant[i] = static_cast<std::uint8_t>((i % 9000) * 31 % 251);
  // Positions past what 16 bits hold, with references to take there.
  Bytes long_repeats(70000);
  for (std::size_t i = 0; i < long_repeats.size(); ++i) {
    // Each 5,000-byte period opens with 100 fresh random bytes, so matches are interrupted and
    // have to be found again.
    long_repeats[i] = static_cast<std::uint8_t>(i % 5000 < 100 ? rng() : (i % 5000) * 31 % 251);
  }
  const std::vector<std::pair<const char*, Bytes>> inputs = {
      {"empty", {}},
      {"one byte", {0x42}},
      {"two bytes", {0x42, 0x42}},
      {"three equal bytes", {7, 7, 7}},
      {"four equal bytes", {7, 7, 7, 7}},
      {"random", random},
      {"flat", Bytes(13320, 0x80)},
      {"text", prose},
      {"screen", screen_like()},
      {"distant repeats", distant},
      {"repeats past 64 KiB", long_repeats},
  };
  for (const auto& [name, input] : inputs) {
    Bytes block(fastlz::max_compressed_size(input.size()));
    const auto n = fastlz::compress(input, block);
    ASSERT_TRUE(n.has_value()) << name;
    // Trimmed to the written length, because the decoder would read leftover bytes as further
    // instructions.
    block.resize(*n);
    if (!input.empty()) {
      // Clear top bits in the first byte mark level one; an empty input is left out as it need not
      // have a first byte.
      EXPECT_EQ(block[0] >> 5, 0) << name;
    }
    EXPECT_EQ(decode(block, input.size()), input) << name;
  }
  Bytes flat_block(64);
  EXPECT_LT(*fastlz::compress(Bytes(13320, 0x80), std::span(flat_block).first(64)), 64u);
  // The search steps faster through bytes without matches, but a repeat after them is still taken.
  Bytes noise_twice(random.begin(), random.begin() + 3000);
  noise_twice.insert(noise_twice.end(), random.begin(), random.begin() + 3000);
  Bytes repeat_block(fastlz::max_compressed_size(noise_twice.size()));
  // The first 3,000 bytes cost about 3,094 as literal runs with their headers. Storing the second
  // copy the same way would pass 6,000, so staying under 4,500 proves that the repeat was found.
  EXPECT_LT(*fastlz::compress(noise_twice, repeat_block), 4500u);
}

TEST(FastLz, CompressorNeverWritesPastItsOutput) {
  std::mt19937 rng(5);
  Bytes input(4000);
  // Four symbols make short repeats frequent, so both literals and matches meet the output limit.
  for (auto& b : input) b = static_cast<std::uint8_t>(rng() % 4);
  Bytes full(fastlz::max_compressed_size(input.size()));
  const std::size_t needed = *fastlz::compress(input, full);
  // The last size is one byte short of what is needed, the tightest case that must still fail.
  for (const std::size_t room : {std::size_t{0}, std::size_t{1}, needed / 2, needed - 1}) {
    // The compressor is handed only the first `room` bytes; the rest, with 16 more past the needed
    // size, is a marker area where a stray write shows up.
    Bytes out(needed + 16, 0xAA);
    EXPECT_EQ(fastlz::compress(input, std::span(out).first(room)), std::unexpected(FastLzError::OutputTooSmall))
        << room;
    for (std::size_t i = room; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAA) << "room " << room << " byte " << i;
  }
}

}  // namespace
