/*
 * Checks the Huffman coder and decoder for 8x8 blocks against typed bit strings, libjpeg's default
 * tables and a slow reference encoder. The DC value is coded as a difference, so encode hands the
 * predictor returned by each JPEGEncodeMCU call to the next one, and decode keeps a running DC in
 * the same way. FlushCode must follow the last block before the output is measured. Coefficients
 * are stored in natural order but coded in zigzag order, which is why the helpers place values
 * through the zigzag table. Further tests cover clamping, bad codes, cut input and full buffers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "sorvik_codec/block/zigzag.h"
#include "sorvik_codec/huffman/annex_k.h"
#include "sorvik_codec/huffman/magnitude.h"
#include "sorvik_codec/huffman/qx_huffman.h"

namespace {

using Coefs = std::array<std::int16_t, 64>;
using sorvik_codec::block::zigzag;

// "0101 1" → bytes, the last padded with 0 bits; spaces only separate codes for the reader.
std::vector<std::uint8_t> bytes_of(const std::string& bits) {
  std::vector<std::uint8_t> out;
  int n = 0;
  // n counts bits and not characters, so spaces do not shift the packing. The six bits of "00
  // 1010" become 0010 1000, which is 0x28.
  for (char c : bits) {
    if (c == ' ') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= static_cast<std::uint8_t>(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

struct Block {
  Coefs coefs{};
  // When set, only the DC is coded, followed directly by the end-of-block code.
  bool dc_only = false;
};

// Codes the blocks as one plane (predictor from 0) into a buffer of `capacity`.
std::vector<std::uint8_t> encode(int component, const std::vector<Block>& blocks, std::size_t capacity = 4096,
                                 bool* overflow = nullptr) {
  std::vector<std::uint8_t> out(capacity);
  pil_code_tag w{out.data(), out.data() + out.size(), 0, 0, 0};
  int dc = 0;
  // The returned predictor is carried on, not the block's own DC, because the two differ once a
  // difference has been clamped.
  for (const auto& b : blocks) dc = JPEGEncodeMCU(component, b.coefs.data(), &w, dc, b.dc_only);
  FlushCode(&w);
  if (overflow) *overflow = w.overflow != 0;
  out.resize(static_cast<std::size_t>(w.out - out.data()));
  return out;
}

// Positions are given in zigzag order and turned into natural order for storage, so position 63 is
// the last one coded.
Block with(std::initializer_list<std::pair<int, std::int16_t>> zigzag_values, bool dc_only = false) {
  Block b;
  for (auto [pos, v] : zigzag_values) b.coefs[zigzag[pos]] = v;
  b.dc_only = dc_only;
  return b;
}

TEST(Huffman, AnnexKFixtures) {
  // Codes typed from tables K.3 (luminance DC), K.4 (chrominance DC), K.5 and K.6 (AC).
  struct Case {
    const char* what;
    int component;
    std::vector<Block> blocks;
    std::string bits;
  };
  // In the second case the DC goes from 5 to 3. The difference −2 has category 2 (011), and a
  // negative value is sent as the inverted bits of its magnitude, 10 becoming 01. In the third, 62
  // zeros precede position 63: three ZRL codes cover 48, and the remaining 14 go into the 14/1
  // code. No end-of-block follows a value at 63.
  const std::vector<Case> cases = {
      {"flat 128: DC 0, EOB", 0, {with({}, true)}, "00 1010"},
      {"two DC-only blocks: +5 then −2", 0, {with({{0, 5}}, true), with({{0, 3}}, true)},
       "100 101 1010 011 01 1010"},
      {"only position 63: three ZRL, 14/1, no EOB", 0, {with({{63, 1}})},
       "00 11111111001 11111111001 11111111001 1111111111101011 1"},
      {"17 zeros then a value: ZRL, 1/1", 0, {with({{18, 1}})}, "00 11111111001 1100 1 1010"},
      {"negative values: −1 at 1, −3 at 2", 0, {with({{1, -1}, {2, -3}})}, "00 00 0 01 00 1010"},
      {"0xFF then ordinary bits: DC category 11", 0, {with({{0, 2047}}, true)}, "111111110 11111111111 1010"},
      {"chrominance: DC 4, EOB", 1, {with({{0, 4}}, true)}, "110 100 00"},
      {"chrominance: 0/1 and ZRL", 1, {with({{1, 1}, {18, -1}})}, "00 01 1 1111111010 01 0 00"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.component, c.blocks), bytes_of(c.bits)) << c.what;
  EXPECT_EQ(encode(0, {with({}, true)}), std::vector<std::uint8_t>{0x28});
  // The 9 + 11 + 4 bits fill exactly three bytes. The 0xFF is followed directly by 0x7F: the coder
  // does not insert the zero byte that a JPEG file would have there.
  EXPECT_EQ(encode(0, {with({{0, 2047}}, true)}), (std::vector<std::uint8_t>{0xFF, 0x7F, 0xFA}));
}

TEST(Huffman, TablesAreTheLibraryStandardTables) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  // The error handler has to be in place before jpeg_create_compress, which may already report
  // through it.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  cinfo.in_color_space = JCS_RGB;
  cinfo.input_components = 3;
  // Installs the standard tables, luminance in slot 0 and chrominance in slot 1. It reads
  // in_color_space, so that must be set first.
  jpeg_set_defaults(&cinfo);
  // The tables under test hold 16 counts, one per code length, and then the symbols. libjpeg
  // leaves bits[0] unused, hence the i + 1. The final size check rules out extra symbols at the
  // end.
  auto same = [](const JHUFF_TBL* t, std::span<const std::uint8_t> dht) {
    std::size_t n = 0;
    for (int i = 0; i < 16; ++i) {
      if (t->bits[i + 1] != dht[i]) return false;
      n += dht[i];
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (t->huffval[i] != dht[16 + i]) return false;
    }
    return n + 16 == dht.size();
  };
  using namespace sorvik_codec::huffman;
  EXPECT_TRUE(same(cinfo.dc_huff_tbl_ptrs[0], huffl_dc));
  EXPECT_TRUE(same(cinfo.dc_huff_tbl_ptrs[1], huffcr_dc));
  EXPECT_TRUE(same(cinfo.ac_huff_tbl_ptrs[0], huffl_ac));
  EXPECT_TRUE(same(cinfo.ac_huff_tbl_ptrs[1], huffcr_ac));
  jpeg_destroy_compress(&cinfo);
}

struct Decoded {
  std::vector<Coefs> blocks;
  std::vector<int> results;
  std::size_t consumed;
};

Decoded decode(int component, const std::vector<std::uint8_t>& bytes, std::size_t blocks) {
  // An exact-size heap copy, so that a read past the end is an ASan report.
  auto* input = new std::uint8_t[bytes.size() ? bytes.size() : 1];
  std::copy(bytes.begin(), bytes.end(), input);
  Decoded d;
  QXDecodeState* s = QXPrimeDecode(input, bytes.size());
  // Lives outside the loop because each block's DC is a difference from the one before.
  std::int32_t dc = 0;
  for (std::size_t i = 0; i < blocks; ++i) {
    Coefs c{};
    d.results.push_back(JPEGDecodeMCU(s, c.data(), &dc, component));
    d.blocks.push_back(c);
  }
  // Must be read while the state and the input buffer still exist.
  d.consumed = QXBytesProcessed(s, input);
  QXDeprimeDecode(s);
  delete[] input;
  return d;
}

TEST(Huffman, RandomBlocksRoundTripAndConsumeExactlyTheWrittenBytes) {
  std::mt19937 rng(35);
  for (int component : {0, 1}) {
    for (int trial = 0; trial < 50; ++trial) {
      std::vector<Block> blocks(1 + rng() % 64);
      for (auto& b : blocks) {
        const int density = static_cast<int>(rng() % 64);
        // DC values from −1024 to 1023 never differ by more than 2047, and AC values stay within
        // ±1023. Nothing is clamped, so the decoded blocks can be compared exactly.
        b.coefs[0] = static_cast<std::int16_t>(static_cast<int>(rng() % 2048) - 1024);
        for (int k = 1; k < 64; ++k) {
          if (static_cast<int>(rng() % 64) < density) {
            b.coefs[zigzag[k]] = static_cast<std::int16_t>(static_cast<int>(rng() % 2047) - 1023);
          }
        }
        b.dc_only = rng() % 8 == 0;
        // AC values left here would not be coded, and the decoded block would then differ from the
        // source.
        if (b.dc_only) std::fill(b.coefs.begin() + 1, b.coefs.end(), 0);
      }
      const auto bytes = encode(component, blocks, 1 << 20);
      const auto d = decode(component, bytes, blocks.size());
      ASSERT_EQ(d.consumed, bytes.size());
      for (std::size_t i = 0; i < blocks.size(); ++i) {
        ASSERT_EQ(d.results[i], 0);
        ASSERT_EQ(d.blocks[i], blocks[i].coefs) << component << " " << trial << " " << i;
      }
    }
  }
}

// The plainest form of the coding rules, one bit at a time, for comparing whole streams.
std::vector<std::uint8_t> reference_encode(int component, const std::vector<Block>& blocks) {
  using namespace sorvik_codec::huffman;
  const auto dc_codes = canonical_codes(dc_table(component));
  const auto ac_codes = canonical_codes(ac_table(component));
  std::string bits;
  auto put = [&](std::uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bits += ((v >> i) & 1) ? '1' : '0';
  };
  auto put_value = [&](const Code& c, std::int32_t v) {
    const auto m = magnitude(v);
    put(c.bits, c.length);
    put(m.bits, m.size);
  };
  int prev = 0;
  for (const auto& b : blocks) {
    // prev moves by the clamped difference, so it stays equal to what a decoder would hold. From 0
    // to 3000 it reaches only 2047, and the next block is coded against that.
    const int diff = std::clamp(b.coefs[0] - prev, -2047, 2047);
    prev += diff;
    put_value(dc_codes[magnitude(diff).size], diff);
    int run = 0, last = 0;
    for (int k = 1; k < 64 && !b.dc_only; ++k) {
      const int v = std::clamp<int>(b.coefs[zigzag[k]], -1023, 1023);
      if (v == 0) {
        ++run;
        continue;
      }
      // ZRL codes are written only once a nonzero value turns up, so zeros at the end of a block
      // are left to the end-of-block code. With 17 zeros before a 1, one ZRL leaves a run of 1 and
      // the symbol 0x11.
      for (; run >= 16; run -= 16) put(ac_codes[0xF0].bits, ac_codes[0xF0].length);
      put_value(ac_codes[(run << 4) | magnitude(v).size], v);
      run = 0;
      last = k;
    }
    // last stays 0 for a block without AC values, so it also gets an end-of-block; only a value at
    // position 63 makes the code unnecessary.
    if (last < 63) put(ac_codes[0].bits, ac_codes[0].length);
  }
  return bytes_of(bits);
}

TEST(Huffman, StreamsAreTheBitsOfTheCodingRules) {
  // Every density, runs past 16, values past both clamps, blocks ending at 63 and predictors far
  // apart, in streams long enough to fill the accumulator at every bit offset.
  std::mt19937 rng(53);
  for (int component : {0, 1}) {
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<Block> blocks(1 + rng() % 48);
      for (auto& b : blocks) {
        // The range includes 64, which makes every position a candidate; rng() % 64 is always
        // below it.
        const int density = static_cast<int>(rng() % 65);
        b.coefs[0] = static_cast<std::int16_t>(static_cast<int>(rng() % 9000) - 4500);
        for (int k = 1; k < 64; ++k) {
          if (static_cast<int>(rng() % 64) < density) {
            // About one value in four is drawn from ±4000, well past the ±1023 clamp; the rest
            // stay small and use the short codes.
            const int span = rng() % 4 == 0 ? 4000 : 40;
            b.coefs[zigzag[k]] = static_cast<std::int16_t>(static_cast<int>(rng() % (2 * span + 1)) - span);
          }
        }
        b.dc_only = rng() % 8 == 0;
        if (b.dc_only) std::fill(b.coefs.begin() + 1, b.coefs.end(), 0);
      }
      ASSERT_EQ(encode(component, blocks, 1 << 16), reference_encode(component, blocks)) << component << " " << trial;
    }
  }
}

TEST(Huffman, ValuesBeyondTheMagnitudeTableAreCodedDirectlyOrClamped) {
  // DC differences up to ±2047 (category 11) are exact; beyond, the coded difference is clamped
  // and the returned predictor follows what the decoder will hold. AC values clamp to ±1023.
  Block b = with({{0, 3000}, {1, 2000}, {2, -1500}, {3, 1023}, {4, -1024}});
  std::vector<std::uint8_t> out(64);
  pil_code_tag w{out.data(), out.data() + out.size(), 0, 0, 0};
  EXPECT_EQ(JPEGEncodeMCU(0, b.coefs.data(), &w, 0, 0), 2047);
  EXPECT_EQ(JPEGEncodeMCU(0, with({{0, -2040}}, true).coefs.data(), &w, 2047, 1), 0);  // −4087 clamps to −2047
  FlushCode(&w);
  out.resize(static_cast<std::size_t>(w.out - out.data()));
  const auto d = decode(0, out, 2);
  EXPECT_EQ(d.blocks[0], with({{0, 2047}, {1, 1023}, {2, -1023}, {3, 1023}, {4, -1023}}).coefs);
  // The decoder reaches 2047 − 2047 = 0, the predictor the encoder returned, and not the requested
  // −2040. Both sides therefore agree on where the next block starts.
  EXPECT_EQ(d.blocks[1][0], 0);
  EXPECT_EQ(d.consumed, out.size());
}

TEST(Huffman, BadCodesGiveMinusFourAndLeaveTheReaderAtTheBlockStart) {
  // Luminance DC: nine 1 bits start no code. Then DC 0 followed by sixteen 1 bits, no AC code.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> input;
    Coefs expected;
  };
  Coefs after_dc{};
  // A DC difference of 0 keeps the predictor at 7, and that value is already in the block when the
  // AC code fails. The block may thus be partly written after an error, while the predictor and
  // the read position are unchanged.
  after_dc[0] = 7;
  const Case cases[] = {{"DC", {0xFF, 0xFF, 0xFF}, Coefs{}}, {"AC", bytes_of("00 1111111111111111"), after_dc}};
  for (const auto& c : cases) {
    auto* input = new std::uint8_t[c.input.size()];
    std::copy(c.input.begin(), c.input.end(), input);
    QXDecodeState* s = QXPrimeDecode(input, c.input.size());
    std::int32_t dc = 7;
    Coefs coefs{};
    EXPECT_EQ(JPEGDecodeMCU(s, coefs.data(), &dc, 0), -4) << c.what;
    EXPECT_EQ(QXBytesProcessed(s, input), 0u) << c.what;
    EXPECT_EQ(dc, 7) << c.what;
    EXPECT_EQ(coefs, c.expected) << c.what;
    EXPECT_EQ(JPEGDecodeMCU(s, coefs.data(), &dc, 0), -4) << c.what;  // again from the same place
    QXDeprimeDecode(s);
    delete[] input;
  }
  QXDeprimeDecode(nullptr);
}

TEST(Huffman, TruncatedInputReadsZerosNeverPastTheEnd) {
  std::mt19937 rng(7);
  std::vector<Block> blocks(64);
  for (auto& b : blocks) {
    for (auto& v : b.coefs) v = static_cast<std::int16_t>(static_cast<int>(rng() % 41) - 20);
  }
  const auto bytes = encode(0, blocks, 1 << 16);
  // All 64 blocks are still asked for after the input runs out. The block results are not
  // compared; the test needs only that no more than len bytes are reported as used.
  for (std::size_t len : {std::size_t{0}, std::size_t{1}, std::size_t{7}, bytes.size() / 2, bytes.size() - 1}) {
    const auto d = decode(0, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(len)),
                          blocks.size());
    EXPECT_LE(d.consumed, len);
  }
}

TEST(Huffman, TheWriterNeverPassesItsEnd) {
  std::vector<Block> blocks(8, with({{1, 900}, {2, -900}, {3, 700}, {63, 5}}));
  const auto full = encode(0, blocks);
  // Whatever fits must be the exact beginning of the full stream, so running out of room may drop
  // bytes but not alter those already written.
  for (std::size_t cap : {std::size_t{0}, std::size_t{3}, std::size_t{8}, full.size() - 1}) {
    bool overflow = false;
    const auto cut = encode(0, blocks, cap, &overflow);
    EXPECT_TRUE(overflow) << cap;
    EXPECT_EQ(cut, std::vector<std::uint8_t>(full.begin(), full.begin() + static_cast<long>(cap))) << cap;
  }
  // Starts as true, so the false below shows that the flag was really set by encode.
  bool overflow = true;
  EXPECT_EQ(encode(0, blocks, full.size(), &overflow), full);
  EXPECT_FALSE(overflow);
}

}  // namespace
