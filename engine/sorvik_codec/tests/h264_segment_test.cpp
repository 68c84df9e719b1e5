/*
 * Cuts encoded frames into numbered segments, passes them through their wire form and puts them
 * back together, checking values and failure texts alike. The round trip runs into_segments,
 * to_bytes, from_raw_bytes_vec and assemble in that order. frame_of gives equal frames for equal
 * arguments, so the expected frame can be built afresh after the first has been cut up. The other
 * tests fix the size limits, the seven-byte segment header and the order in which assemble makes
 * its checks.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <numeric>
#include <string>
#include <vector>

#include "sorvik_codec/h264/h264_frame.h"
#include "sorvik_codec/h264/h264_frame_bytes.h"
#include "sorvik_codec/h264/h264_frame_segment.h"
#include "sorvik_codec/tests/byte_ramp.h"

namespace sorvik_codec::h264 {
namespace {

using Bytes = std::vector<std::uint8_t>;

TileBitmap bits(std::initializer_list<int> values) {
  TileBitmap map;
  for (const int v : values) map.push(v != 0);
  return map;
}

// The 12-bit tile map needs two bytes and leaves 4 of their 16 bits dead; several expected values
// below rest on that.
H264EncodedFrame frame_of(std::size_t bytes, std::uint32_t id = 9) {
  return H264EncodedFrame{test::byte_ramp(bytes, 7, 1), TileBitmap(12), kChunkSize, id};
}

TEST(H264Segments, CuttingAFrame) {
  struct Case {
    std::size_t bytes;
    std::vector<std::size_t> data_lengths;
  };
  // A full data segment carries 65,528 bytes, a 65,535-byte chunk less its 7-byte header. The
  // sizes lie around the cuts: 65,529 leaves one byte for a second data segment, and 131,057 is 2
  // × 65,528 + 1, so a third holds one byte.
  const Case cases[] = {
      {1, {1}},
      {65'528, {65'528}},
      {65'529, {65'528, 1}},
      {131'057, {65'528, 65'528, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto data = test::byte_ramp(c.bytes, 7, 1);
    auto segments = frame_of(c.bytes).into_segments();
    ASSERT_TRUE(segments);
    // One header segment comes before the data segments. This has to stop the test on failure,
    // since front() and the indexing below depend on the size.
    ASSERT_EQ(segments->size(), 1 + c.data_lengths.size());
    const auto total = static_cast<std::uint8_t>(segments->size());
    const auto& header = segments->front();
    EXPECT_TRUE(header.is_header());
    EXPECT_EQ(header.segment_num, 0);
    EXPECT_EQ(header.total_segments, total);
    EXPECT_EQ(header.tile_info, TileBitmap(12));
    EXPECT_EQ(header.tile_info_dead_bit_count, 4);
    Bytes joined;
    // Number 0 belongs to the header, so data segment k matches data_lengths[k - 1].
    for (std::size_t k = 1; k < segments->size(); ++k) {
      const auto& s = (*segments)[k];
      EXPECT_FALSE(s.is_header());
      EXPECT_EQ(s.segment_num, k);
      EXPECT_EQ(s.total_segments, total);
      EXPECT_EQ(s.frame_id, 9u);
      EXPECT_EQ(s.tile_info_dead_bit_count, 0);
      EXPECT_EQ(s.data_len(), c.data_lengths[k - 1]);
      // The chunk limit covers the header too: a full segment is 7 + 65,528 bytes, exactly
      // kChunkSize.
      EXPECT_LE(s.to_bytes().size(), kChunkSize);
      joined.insert(joined.end(), s.encoded_frame_data->begin(), s.encoded_frame_data->end());
    }
    EXPECT_EQ(joined, data);

    // Back through the wire form and the reassembly.
    std::vector<H264EncodedFrameSegment> parsed;
    for (const auto& s : *segments) {
      auto p = H264EncodedFrameSegment::from_raw_bytes_vec(s.to_bytes());
      ASSERT_TRUE(p);
      EXPECT_EQ(*p, s);
      parsed.push_back(std::move(*p));
    }
    auto frame = assemble(std::move(parsed));
    ASSERT_TRUE(frame) << frame.error().display();
    // The wire form carries no chunk size. The frames still match because assemble fills in
    // kChunkSize, the value frame_of uses.
    EXPECT_EQ(*frame, frame_of(c.bytes));
  }
}

TEST(H264Segments, FramesBeyondTheSegmentFormatAreRefused) {
  // This is 254 data segments of 65,528 bytes. With the header that makes 255, the largest total
  // the one-byte field can hold.
  const std::size_t most = kMaxDataSegments * (kChunkSize - kSegmentHeaderSize);  // 16,644,112
  EXPECT_EQ(most, 16'644'112u);
  auto fits = frame_of(most).into_segments();
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->front().total_segments, 255);

  struct Case {
    H264EncodedFrame frame;
    SegmentLimitError::Kind kind;
  };
  // One byte over the limit would need 255 data segments and a header, 256 in all. A chunk size of
  // 7 is used up by the segment header and leaves no room for data.
  Case cases[] = {
      {frame_of(most + 1), SegmentLimitError::Kind::TooManySegments},
      {frame_of(0), SegmentLimitError::Kind::NoData},
      {H264EncodedFrame{test::byte_ramp(3, 7, 1), TileBitmap(1), 7, 1}, SegmentLimitError::Kind::ChunkTooSmall},
  };
  for (auto& c : cases) {
    auto cut = std::move(c.frame).into_segments();
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, c.kind) << cut.error().to_string();
  }
}

TEST(H264Segments, WireForm) {
  // The frame id is big-endian; a 20-bit bitmap takes 3 bytes with 4 dead bits.
  TileBitmap map(20);
  map.set(0, true);
  map.set(9, true);
  map.set(19, true);
  EXPECT_EQ(map.dead_bit_count(), 4);
  // 16,909,060 is 0x01020304, so four different bytes reveal the byte order. Bitmap bits fill each
  // byte from the lowest up: bit 0 gives 0x01, bit 9 is bit 1 of the second byte (0x02), and bit
  // 19 is bit 3 of the third (0x08).
  const auto header = H264EncodedFrameSegment::new_header(16'909'060, 3, map);
  EXPECT_EQ(header.to_bytes(), (Bytes{0x01, 0x02, 0x03, 0x04, 0, 3, 4, 0x01, 0x02, 0x08}));
  EXPECT_EQ(header.raw_header_with_frame().capacity() >= 10, true);
  auto read = H264EncodedFrameSegment::from_bytes(header.to_bytes());
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->tile_info);
  // The width is not sent; it comes from 3 bytes × 8 less the 4 dead bits.
  EXPECT_EQ(read->tile_info->bits(), 20u);
  EXPECT_TRUE(read->tile_info->get(0) && read->tile_info->get(9) && read->tile_info->get(19));
  EXPECT_FALSE(read->tile_info->get(1));

  struct Case {
    const char* name;
    Bytes bytes;
    bool header;
    std::size_t bitmap_bits;  // header only
    Bytes data;               // data only
  };
  // Number 0 means a header when the total is 2, but data when the total is 1, as a lone segment
  // has no header before it. A dead-bit count of 20 against 8 stored bits cannot be subtracted, so
  // all 8 stay.
  const Case cases[] = {
      {"header without bitmap bytes", {0, 0, 0, 5, 0, 2, 0}, true, 0, {}},
      {"dead bits beyond the bytes keep every bit", {0, 0, 0, 5, 0, 2, 20, 0xFF}, true, 8, {}},
      {"segment 0 of 1 is data", {0, 0, 0, 5, 0, 1, 0, 0xAA}, false, 0, {0xAA}},
      {"data segment keeps its dead-bit byte as read", {0, 0, 0, 5, 1, 2, 3, 0xAB, 0xCD}, false, 0, {0xAB, 0xCD}},
      {"data segment without data", {0, 0, 0, 5, 1, 2, 0}, false, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = H264EncodedFrameSegment::from_bytes(c.bytes);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->frame_id, 5u);
    EXPECT_EQ(s->is_header(), c.header);
    if (c.header) {
      ASSERT_TRUE(s->tile_info);
      EXPECT_EQ(s->tile_info->bits(), c.bitmap_bits);
      EXPECT_FALSE(s->encoded_frame_data);
    } else {
      EXPECT_FALSE(s->tile_info);
      // An empty optional does not equal an empty vector, so a data segment without data must
      // still hold a value of zero bytes.
      EXPECT_EQ(s->encoded_frame_data, c.data);
    }
    EXPECT_EQ(s->tile_info_dead_bit_count, c.bytes[6]);
  }

  // Under 7 bytes there is no header to read.
  for (std::size_t n = 0; n < kSegmentHeaderSize; ++n) {
    auto s = H264EncodedFrameSegment::from_bytes(Bytes(n, 0));
    ASSERT_FALSE(s) << n;
    EXPECT_EQ(s.error().length, n);
  }
}

TEST(H264Segments, DisplayTexts) {
  // The four segments are one header and three of data. The two spaces before "encoded" are part
  // of the compared text.
  EXPECT_EQ(frame_of(131'057, 4).display(),
            "Frame id: 4, segments: 4, tile info bit count: 12, tile info storage size (bytes): 2,  encoded data len: "
            "131057");
  EXPECT_EQ(H264EncodedFrameSegment::new_header(4, 3, TileBitmap(20)).display(),
            "Segment Header - frame_id: 4, segment_num: 0, total_segments: 3, tile_info_bit_count: 20, "
            "tile_info_dead_bit_count: 4, tile info storage bytes: 3");
  EXPECT_EQ(H264EncodedFrameSegment::make(4, 2, 3, std::nullopt, Bytes(5)).display(),
            "Segment Data - frame_id: 4, segment_num: 2, total_segments: 3, encoded frame data bytes: 5");
}

H264EncodedFrameSegment data(std::uint32_t id, std::uint8_t num, std::uint8_t total, Bytes bytes = {1}) {
  return H264EncodedFrameSegment::make(id, num, total, std::nullopt, std::move(bytes));
}
H264EncodedFrameSegment header(std::uint32_t id, std::uint8_t total) {
  return H264EncodedFrameSegment::new_header(id, total, bits({1, 0, 1}));
}

TEST(H264Segments, ReassemblyChecksInOrder) {
  struct Case {
    const char* name;
    std::vector<H264EncodedFrameSegment> segments;
    std::string text;
  };
  const auto first_data = data(3, 1, 2);
  // Numbers are compared with the position in the list, so a duplicate of 1 in third place reads
  // as "expected 2 got 1". The last case has the right number and fails only on its frame id.
  Case cases[] = {
      {"empty", {}, "Segment list is empty."},
      {"data first, even with the header after it",
       {first_data, header(3, 2)},
       "Frame segment header is missing or malformed: " + first_data.debug()},
      {"a second header before the count is checked",
       {header(3, 3), data(3, 1, 3), header(4, 2)},
       "Unexpected header when a valid header already exists. Current header frame id: 3, unexpected header frame id: "
       "4"},
      {"short", {header(3, 3), data(3, 1, 3)}, "Still awaiting segments: require 3 have 2"},
      {"out of order", {header(3, 3), data(3, 2, 3), data(3, 1, 3)}, "Segments are out of order: expected 1 got 2"},
      {"duplicate", {header(3, 3), data(3, 1, 3), data(3, 1, 3)}, "Segments are out of order: expected 2 got 1"},
      {"another frame's segment", {header(3, 3), data(3, 1, 3), data(8, 2, 3)}, "Non-contiguous frame id: expected 3 got 8"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted before the move, because the list is handed over to assemble and comes back inside
    // the error.
    const auto count = c.segments.size();
    auto result = assemble(std::move(c.segments));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), c.text);
    EXPECT_EQ(result.error().segments.size(), count) << "the segments come back";
  }

  auto ok = assemble(std::vector{header(3, 3), data(3, 1, 3, {1, 2}), data(3, 2, 3, {3})});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->encoded_frame_data, (Bytes{1, 2, 3}));
  EXPECT_EQ(ok->tile_info, bits({1, 0, 1}));
  EXPECT_EQ(ok->chunk_size, kChunkSize);
  EXPECT_EQ(ok->frame_id, 3u);
}

TEST(H264Segments, BytesOfAWholeFrame) {
  // 70,000 bytes fill one data segment and leave 4,472 for the next. The header segment is 7 bytes
  // plus 2 of bitmap.
  auto bytes = H264EncodedFrameBytes::from(frame_of(70'000, 0x0A0B0C0D));
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->segments.size(), 3u);
  EXPECT_EQ(bytes->segments[0].raw_bytes.size(), 7u + 2);
  EXPECT_EQ(bytes->segments[1].raw_bytes.size(), kChunkSize);
  EXPECT_EQ(bytes->segments[2].raw_bytes.size(), 7u + 70'000 - 65'528);
  EXPECT_EQ(Bytes(bytes->segments[2].raw_bytes.begin(), bytes->segments[2].raw_bytes.begin() + 7),
            (Bytes{0x0A, 0x0B, 0x0C, 0x0D, 2, 3, 0}));
}

}  // namespace
}  // namespace sorvik_codec::h264
