/*
 * Compresses write buffers, reads them back and compares the bytes, using random, zero and text
 * payloads at sizes around the limits. The buffer form is a four-byte little-endian length
 * followed by one FastLZ block, and the block's top three bits give its level. The reader is also
 * given hand-made bytes whose length claim or block is wrong, and must return null. QXCompress and
 * QXDecompress are tested apart, since they work on a bare block with no length in front. Log
 * captures confirm which refusals write a line.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "framework/Networking/Data/qx_data.h"
#include "framework/Networking/Data/qx_packing.h"
#include "sorvik_utils/log.h"

namespace qx_compressed_test {

using namespace framework::networking::data;
namespace log = sorvik_utils::log;
using Bytes = std::vector<std::uint8_t>;

Bytes content(const QXData& data) { return Bytes(data.bytes(), data.bytes() + data.length()); }

// The read buffer in the middle is a temporary that is gone on return, so the restored buffer must
// not depend on the caller holding it.
std::shared_ptr<QXReadData> read_back(const QXWriteData& compressed) {
  return QXReadData::readDataWithWriteData(compressed)->uncompressedReadData();
}

// The fixed seed gives the same random bytes on each run. The names matter too: the round-trip
// test uses them to decide which payloads may be refused.
std::vector<std::pair<std::string, Bytes>> payloads() {
  std::mt19937 rng(17);
  std::vector<std::pair<std::string, Bytes>> out;
  // 16 is the smallest size the buffer form accepts, 65535 is the limit named in its refusal, and
  // 65536 is the most QXDecompress can give back.
  for (const std::size_t size : {std::size_t{16}, std::size_t{17}, std::size_t{1000}, std::size_t{65535},
                                 std::size_t{65536}}) {
    Bytes random(size), zero(size, 0), text;
    for (auto& b : random) b = static_cast<std::uint8_t>(rng());
    const std::string line = "a line of text for the compressed buffer forms, number ";
    for (std::size_t i = 0; text.size() < size; ++i) {
      const std::string s = line + std::to_string(i) + "\n";
      text.insert(text.end(), s.begin(), s.end());
    }
    // Whole lines are appended until the size is reached or passed, so the surplus is cut here; at
    // size 16 just the start of the first line remains.
    text.resize(size);
    out.push_back({"random " + std::to_string(size), random});
    out.push_back({"zero " + std::to_string(size), zero});
    out.push_back({"text " + std::to_string(size), text});
  }
  return out;
}

TEST(QXCompressedForm, RoundTripsOrIsRefused) {
  for (const auto& [name, payload] : payloads()) {
    auto source = QXWriteData::writeDataWithData(payload);
    // A new capture for each payload, so the count of one below belongs to this payload alone.
    log::ScopedCapture capture;
    auto compressed = source->compressedWriteData();
    EXPECT_EQ(content(*source), payload) << name;  // the source is unchanged
    if (compressed == nullptr) {
      // Only a block of 65,535 bytes or more is refused: random bytes that do not shrink.
      EXPECT_TRUE(name.starts_with("random 65535") || name.starts_with("random 65536")) << name;
      // The number in the line is the payload's size, even though the compressed block is what did
      // not fit.
      EXPECT_EQ(capture.count(fmt::format("data is too large cant be above 65535 it's {}", payload.size())), 1u)
          << name;
      continue;
    }
    const Bytes bytes = content(*compressed);
    // Four length bytes and at least one block byte must exist before bytes[4] is read below.
    ASSERT_GE(bytes.size(), 5u) << name;
    // For 1000 bytes, which is 0x03E8, the prefix is E8 03 00 00.
    EXPECT_EQ(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24, static_cast<int>(payload.size())) << name;
    // The level is stored less one in the top three bits, so 1 here means level 2 and 0 means
    // level 1.
    EXPECT_EQ(bytes[4] >> 5, 1) << name << ": a level-2 block";
    auto restored = read_back(*compressed);
    ASSERT_NE(restored, nullptr) << name;
    EXPECT_EQ(restored->data(), payload) << name;
    // Level 1 round-trips through the same reader.
    auto level1 = source->compressedWriteDataWithLevel(1);
    ASSERT_NE(level1, nullptr) << name;
    EXPECT_EQ(read_back(*level1)->data(), payload) << name;
  }
}

TEST(QXCompressedForm, SmallAndUnsupported) {
  log::ScopedCapture capture;
  const Bytes fifteen(15, 'a'), sixteen(16, 'a');
  EXPECT_EQ(QXWriteData::writeDataWithData(fifteen)->compressedWriteData(), nullptr);
  EXPECT_EQ(capture.count("data is too small to be compressed"), 1u);
  auto compressed = QXWriteData::writeDataWithData(sixteen)->compressedWriteData();
  ASSERT_NE(compressed, nullptr);
  EXPECT_EQ(Bytes(compressed->bytes(), compressed->bytes() + 4), (Bytes{16, 0, 0, 0}));
  EXPECT_EQ(read_back(*compressed)->data(), sixteen);
  // Headers prepended to the source are part of what is compressed.
  auto with_header = QXWriteData::writeDataWithData(sixteen);
  with_header->addHeader8(0x77);
  // The header makes the input 17 bytes with 0x77 in front, so it has to be the first byte
  // restored.
  EXPECT_EQ(read_back(*with_header->compressedWriteData())->data()[0], 0x77);
  // Levels other than 1 and 2 are refused rather than giving a length with no block.
  for (const int level : {0, 3, -1}) {
    EXPECT_EQ(QXWriteData::writeDataWithData(sixteen)->compressedWriteDataWithLevel(level), nullptr) << level;
    EXPECT_EQ(capture.count(fmt::format("unsupported compression level {}", level)), 1u) << level;
  }
}

TEST(QXCompressedForm, ReaderRefusesWhatTheBytesCannotHold) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool logs;
  };
  // A block long enough to hold 16 MiB + 1 at 255 bytes a byte: refused by the cap alone.
  Bytes overCap(4 + 70000, 0x20);
  // The prefix reads as 0x01000001, or 16,777,217. The 70,000 block bytes could give up to
  // 17,850,000 at 255 each, so the ratio does not rule this claim out.
  overCap[0] = 1, overCap[1] = 0, overCap[2] = 0, overCap[3] = 1;
  // Each entry breaks one rule. The 12-byte one has 8 block bytes, good for at most 2040, against
  // a claim of 4,294,967,295. In the claim of 2, control byte 0x22 starts a run of three literals,
  // one too many. The damaged block copies from six bytes back when one byte has been written.
  // 0x40 has 2 in its top bits, which is neither level.
  const std::vector<Case> cases = {
      {"claim over 16 MiB", overCap, true},
      {"empty", {}, false},
      {"shorter than the prefix", {16, 0}, false},
      {"prefix without a block", {16, 0, 0, 0}, false},
      {"12 bytes claiming 0xFFFFFFFF", {0xFF, 0xFF, 0xFF, 0xFF, 0x27, 1, 2, 3, 4, 5, 6, 7}, true},
      {"claim beyond 255 per block byte", {0x00, 0x02, 0x00, 0x00, 0x20, 'a', 0xE0, 0xFF}, true},
      {"claim shorter than the block gives", {2, 0, 0, 0, 0x22, 'a', 'b', 'c'}, true},
      {"damaged block", {8, 0, 0, 0, 0x20, 'a', 0x20, 0x05}, true},
      {"unknown level", {8, 0, 0, 0, 0x40, 'a'}, true},
  };
  for (const auto& c : cases) {
    log::ScopedCapture capture;
    auto data = QXReadData::readDataWithBytes(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(data->uncompressedReadData(), nullptr) << c.name;
    // Inputs of four bytes or fewer have no block to decompress, so they return null without this
    // line; the others log it once.
    EXPECT_EQ(capture.count("fastlz_decompress failed"), c.logs ? 1u : 0u) << c.name;
  }
}

TEST(QXCompress, WholeBlocksAtLevelOne) {
  const Bytes ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const Bytes packed = QXCompress(ten);
  // A run of ten literals costs one control byte, holding 9, plus the ten bytes themselves.
  EXPECT_EQ(packed.size(), 11u);  // one literal run: only the compressed bytes come back
  EXPECT_EQ(packed[0] >> 5, 0);
  EXPECT_EQ(QXDecompress(packed), ten);
  EXPECT_TRUE(QXCompress({}).empty());
  // Empty input does not round-trip: it compresses to nothing, and nothing is not a valid block.
  EXPECT_EQ(QXDecompress({}), std::nullopt);
  for (const auto& [name, payload] : payloads()) {
    // Includes the random payloads of 65535 and 65536 bytes that compressedWriteData may refuse;
    // the bare form has no such limit on the block.
    EXPECT_EQ(QXDecompress(QXCompress(payload)), payload) << name;
  }
  // One byte more than the working area holds.
  const Bytes big(65537, 0);
  // Zeros pack into a small block, so it is the restored size that is refused here, not the packed
  // one.
  EXPECT_EQ(QXDecompress(QXCompress(big)), std::nullopt);
  // One literal, then a match reaching six bytes back, before the start of the output.
  const Bytes damaged = {0x00, 'a', 0x20, 0x05};
  EXPECT_EQ(QXDecompress(damaged), std::nullopt);
}

}  // namespace qx_compressed_test
