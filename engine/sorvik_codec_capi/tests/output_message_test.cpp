/*
 * Tests the output side of the encoder's C interface: the messages taken from a receiver, the
 * functions that read and free them, and the lines logged on the way. Helpers submit a fully dirty
 * frame and read until its render marker has arrived, and the tests compare the tile positions and
 * frame ids they gathered. A receiver is released separately from its encoder, and a message's
 * payload goes back through qxcodec_output_message_free_internals. Some log lines are rate
 * limited, so tests that count them first move the limiter's clock forward.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik/qxcodec.h"
#include "sorvik_codec_capi/handles.h"
#include "sorvik_codec_capi/tests/capi_test_support.h"
#include "sorvik_utils/log.h"
#include "tests/support/process_threads.h"

namespace {

namespace log = sorvik_utils::log;
using namespace std::chrono_literals;
using sorvik_codec_capi::test::tile_encoder;

// Lines that begin with `prefix` (and end with `suffix`).
std::size_t matching(const log::ScopedCapture& logs, std::string_view prefix, std::string_view suffix) {
  std::size_t n = 0;
  for (const auto& r : logs.records()) n += r.message.starts_with(prefix) && r.message.ends_with(suffix);
  return n;
}
std::size_t starting(const log::ScopedCapture& logs, std::string_view prefix) { return matching(logs, prefix, ""); }
// The arguments come in the opposite order to matching(): suffix first, then prefix.
std::size_t ending(const log::ScopedCapture& logs, std::string_view suffix, std::string_view prefix) {
  return matching(logs, prefix, suffix);
}

// Submits a whole frame of `seed` with every tile dirty; gives its frame id.
uint32_t submit_all(Encoder* e, size_t width, size_t height, std::uint8_t seed) {
  // An unaligned format packs its rows at width * 4 bytes, so the buffer below holds the pixels
  // with no padding.
  const FrameFormat source = qxcodec_frame_format_new(width, height, false);
  std::vector<std::uint8_t> pixels(source.bytes_per_row * height);
  // Keeping the low byte gives a pattern that runs through all 256 values before it repeats, since
  // 13 is odd. Another seed changes every byte.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 13 + seed);
  // Rounded up, so that a partial tile at the right or bottom edge still has its flag: 65 pixels
  // make (65 + 63) / 64 = 2 columns.
  const uint32_t columns = static_cast<uint32_t>((width + 63) / 64), rows = static_cast<uint32_t>((height + 63) / 64);
  std::vector<uint32_t> flags(columns * rows, 1);
  uint32_t id = 0;
  // Asked before the submit, when the current id is still the one this frame will carry; callers
  // compare it with the ids in the tile headers.
  SorvikResult r = qxcodec_encoder_current_frame_id(e, &id);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(qxcodec_encoder_submit_frame_from_subrect(e, pixels.data(), &source, columns, rows, flags.data(), 0, 0,
                                                      width, height, nullptr),
            0);
  return id;
}

// What until_marker() gathered. The sets make comparisons independent of the order in which tiles
// arrive, and a repeated tile leaves no trace in them.
struct Received {
  std::set<std::pair<unsigned, unsigned>> tiles;  // (column, row) from message ids
  std::set<uint32_t> frame_ids;                   // from the tile headers
  std::size_t marker_segments = 0;
  std::vector<std::uint8_t> last_marker;
};

// Reads kind 1 messages, then the two render-marker segments that close the frame.
Received until_marker(const OutputMessageReceiver* rx) {
  Received got;
  // A frame has to be submitted for this to finish, as only a second marker segment or an
  // unexpected kind ends the loop.
  while (got.marker_segments < 2) {
    OutputMessage m = qxcodec_output_message_receiver_get_message(rx);
    if (m.kind == TileBytes) {
      const uint32_t id = qxcodec_output_message_get_message_id(&m);
      EXPECT_GT(qxcodec_output_message_get_length(&m), 8u);
      // The data pointer leads into the tile's own storage and is not a copy, so it must not be
      // used once the message is freed.
      EXPECT_EQ(qxcodec_output_message_get_data(&m), m.tile->tile.bytes().data());
      // The id holds the column in bits 8 to 15 and the row in bits 0 to 7: 0x0201 is column 2,
      // row 1.
      got.tiles.emplace((id >> 8) & 0xFF, id & 0xFF);
      got.frame_ids.insert(m.tile->tile.decompress_header()->generation_id);
    } else if (m.kind == H264Bytes) {
      // Stream segments have no tile position, so their id is 0.
      EXPECT_EQ(qxcodec_output_message_get_message_id(&m), 0u);
      const std::uint8_t* data = qxcodec_output_message_get_data(&m);
      // The bytes are copied here because the message that owns them is freed at the end of this
      // round.
      got.last_marker.assign(data, data + qxcodec_output_message_get_length(&m));
      ++got.marker_segments;
    } else {
      ADD_FAILURE() << "kind " << m.kind;
      break;
    }
    qxcodec_output_message_free_internals(&m);
    // Freeing also nulls both pointers in the caller's struct, so no stale payload can be reached
    // through it.
    EXPECT_EQ(m.tile, nullptr);
    EXPECT_EQ(m.segment, nullptr);
  }
  return got;
}

TEST(OutputMessages, AFrameComesOutAsItsTilesThenItsRenderMarker) {
  Encoder* e = tile_encoder(192, 128);  // 3 × 2 tiles
  ASSERT_NE(e, nullptr);
  OutputMessageReceiver* rx = qxcodec_encoder_get_output_receiver(e);
  ASSERT_NE(rx, nullptr);
  const uint32_t id = submit_all(e, 192, 128, 1);
  const Received got = until_marker(rx);
  EXPECT_EQ(got.frame_ids, std::set<uint32_t>{id});
  // Reading stopped at the second marker segment, so a tile sent after the marker would be missing
  // from this set. The frame has 192 / 64 = 3 columns and 128 / 64 = 2 rows.
  EXPECT_EQ(got.tiles, (std::set<std::pair<unsigned, unsigned>>{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}));
  EXPECT_EQ(got.marker_segments, 2u);
  qxcodec_encoder_free(e);
  delete rx;
}

TEST(OutputMessages, TwoEncodersFeedOnlyTheirOwnReceivers) {
  Encoder* a = tile_encoder(64, 64);    // one tile
  Encoder* b = tile_encoder(256, 64);   // four tiles
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  OutputMessageReceiver* rx_a = qxcodec_encoder_get_output_receiver(a);
  OutputMessageReceiver* rx_b = qxcodec_encoder_get_output_receiver(b);
  ASSERT_NE(rx_a, rx_b);
  // The frames differ in size and b is filled first, so crossed receivers would show up as wrong
  // tile sets: four tiles where one is expected, or the reverse.
  submit_all(b, 256, 64, 2);
  submit_all(a, 64, 64, 3);
  // Both receivers are read at the same time, so neither encoder has to wait for the other's
  // output to be drained.
  auto from_b = std::async(std::launch::async, [&] { return until_marker(rx_b); });
  const Received got_a = until_marker(rx_a);
  const Received got_b = from_b.get();
  EXPECT_EQ(got_a.tiles, (std::set<std::pair<unsigned, unsigned>>{{0, 0}}));
  EXPECT_EQ(got_b.tiles, (std::set<std::pair<unsigned, unsigned>>{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
  qxcodec_encoder_free(a);
  qxcodec_encoder_free(b);
  delete rx_a;
  delete rx_b;
}

TEST(OutputMessages, AFreedEncodersReceiverAnswersNoMessage) {
  Encoder* e = tile_encoder(64, 64);
  ASSERT_NE(e, nullptr);
  OutputMessageReceiver* rx = qxcodec_encoder_get_output_receiver(e);
  qxcodec_encoder_free(e);
  log::advance_rate_limit_clock(11s);  // whatever earlier encoders' ends wrote
  log::ScopedCapture logs(log::Level::Error);
  // With the encoder gone the receive has to end by itself; it runs on a thread of its own so that
  // the wait can be timed.
  auto waiting = std::async(std::launch::async, [&] { return qxcodec_output_message_receiver_get_message(rx); });
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  const OutputMessage m = waiting.get();
  EXPECT_EQ(m.kind, NoMessage);
  // A null receiver gives NoMessage too; this line shows that the closed channel was what ended
  // the wait.
  EXPECT_EQ(starting(logs, "receiving on an empty and disconnected channel"), 1u);
  delete rx;
}

// A tablet can restart its encoder a few times a second: the lines each encoder's end writes, on
// its threads and its receiver's, come once an interval with the count of the others.
TEST(OutputMessages, EncoderEndsWriteTheirLinesOnceAnInterval) {
  // These are only the beginnings of the lines, since a count of dropped repeats may follow them.
  const std::vector<std::string> ends{"receiving on an empty and disconnected channel",
                                      "Inner compressor thread exiting due to closed rx channel",
                                      "Inner estimator thread exiting due to closed rx channel",
                                      "Frame aggregator thread exited.", "Finished draining "};
  // The frame aggregator and the tile estimator end on their own once their encoder is gone, so
  // an encoder's end has written its lines only when its threads have gone; on a busy machine a
  // late one would fall into the next interval.
  const auto endOne = [] {
    // Taken before the encoder exists: this is the count the process must come back to.
    const std::size_t before = test_support::threadCount();
    {
      // The inner braces destroy `waiting` before the threads are counted, so the reading thread
      // is not taken for one of the encoder's.
      Encoder* e = tile_encoder(64, 64);
      ASSERT_NE(e, nullptr);
      OutputMessageReceiver* rx = qxcodec_encoder_get_output_receiver(e);
      auto waiting = std::async(std::launch::async, [&] { return qxcodec_output_message_receiver_get_message(rx); });
      qxcodec_encoder_free(e);
      ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
      EXPECT_EQ(waiting.get().kind, NoMessage);
      delete rx;
    }
    ASSERT_EQ(test_support::threadCountOnceSettled(before, {}, 10s), before) << "an encoder's thread outlived it";
  };
  log::advance_rate_limit_clock(11s);
  log::ScopedCapture logs(log::Level::Info);
  for (int i = 0; i < 10; ++i) endOne();
  // Ten encoders have ended within one interval: the first writes each line, the other nine are
  // only counted.
  for (const auto& line : ends) EXPECT_EQ(starting(logs, line), 1u) << line;
  log::advance_rate_limit_clock(11s);
  endOne();
  for (const auto& line : ends) {
    EXPECT_EQ(starting(logs, line), 2u) << line;
    // The eleventh end falls in a new interval and writes each line again, now with the 10 - 1 = 9
    // that were held back.
    EXPECT_EQ(ending(logs, "(9 more like this dropped)", line), 1u) << line;
  }
}

// Under ASan a receiver that is released twice, or not at all, fails the run.
TEST(OutputMessages, ReceiversAreReleasedBeforeOrAfterTheirEncoder) {
  Encoder* e = tile_encoder(64, 64);
  ASSERT_NE(e, nullptr);
  // Each call hands out a receiver that the caller must free, so two are released here, one while
  // the encoder lives and one after it.
  OutputMessageReceiver* before = qxcodec_encoder_get_output_receiver(e);
  OutputMessageReceiver* after = qxcodec_encoder_get_output_receiver(e);
  qxcodec_output_message_receiver_free(before);
  // One receiver is gone and the other is not being read, yet the frame must be accepted and the
  // encoder must still be able to end.
  submit_all(e, 64, 64, 1);
  qxcodec_encoder_free(e);
  qxcodec_output_message_receiver_free(after);
  qxcodec_output_message_receiver_free(nullptr);
}

TEST(H264Availability, TheAnswerHoldsForTheProcess) {
  const bool first = qxcodec_h264_encoder_available();
  EXPECT_EQ(qxcodec_h264_encoder_available(), first);
  // Every machine this builds on carries libx264.
  EXPECT_TRUE(first);
}

TEST(OutputMessages, ReadersOfEachKindAndTheirWarnings) {
  const auto tile = sorvik_codec::tiles::compressed_tile::CompressedTile::copy_of(
      std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9});
  const std::vector<std::uint8_t> segment_bytes{9, 8, 7, 6, 5, 4, 3, 2};
  const std::string get_data = "OutputMessage pointer passed to qxcodec_output_message_get_data()";
  const std::string get_length = "OutputMessage pointer passed to qxcodec_output_message_get_length()";
  const std::string get_id = "OutputMessage pointer passed to qxcodec_output_message_get_message_id()";
  const std::string free_it = "OutputMessage pointer passed to qxcodec_output_message_free_internals()";

  struct Case {
    const char* name;
    OutputMessageKind kind;
    // False with TileBytes or H264Bytes means a struct whose pointer was cleared while its kind
    // still names a payload. NoMessage and H264Failure have no payload to miss, so they cause no
    // warning.
    bool with_payload;
    size_t length;
    std::vector<std::string> warnings;
  };
  // Warnings are listed in the order of the calls below: data, length, id, free. A cleared segment
  // has three and a cleared tile four, because a segment's id is 0 without a look at the payload.
  const Case cases[] = {
      {"no message", NoMessage, false, 0, {}},
      {"H.264 failure", H264Failure, false, 0, {}},
      {"tile", TileBytes, true, 9, {}},
      {"segment", H264Bytes, true, 8, {}},
      {"tile cleared by the caller", TileBytes, false, 0,
       {get_data + " has a null member! returning null ptr...", get_length + " has a null member! returning 0...",
        get_id + " has a null member! returning null ptr...", free_it + " has a null member!"}},
      {"segment cleared by the caller", H264Bytes, false, 0,
       {get_data + " has a null member! returning null ptr...", get_length + " has a null member! returning 0...",
        free_it + " has a null member!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutputMessage m{c.kind, nullptr, nullptr};
    // The payload is allocated with new because free_internals releases it. The message gets its
    // own CompressedTile, so `tile` is still there for the id check.
    if (c.with_payload && c.kind == TileBytes) m.tile = new CompressedTile{tile};
    if (c.with_payload && c.kind == H264Bytes)
      m.segment = new H264EncodedFrameBytesSegment{sorvik_codec::h264::H264EncodedFrameBytesSegment{segment_bytes}};
    // A fresh capture for each case, so that `seen` holds only the lines of the four calls that
    // follow.
    log::ScopedCapture logs(log::Level::Warn);
    const std::uint8_t* data = qxcodec_output_message_get_data(&m);
    EXPECT_EQ(qxcodec_output_message_get_length(&m), c.length);
    const uint32_t id = qxcodec_output_message_get_message_id(&m);
    if (c.length == 0) {
      EXPECT_EQ(data, nullptr);
    }
    if (c.kind == TileBytes && c.with_payload) {
      EXPECT_EQ(data, m.tile->tile.bytes().data());
      EXPECT_EQ(id, tile.message_id().value());
    } else {
      EXPECT_EQ(id, 0u);
    }
    if (c.kind == H264Bytes && c.with_payload) {
      EXPECT_EQ(data, m.segment->segment.raw_bytes.data());
    }
    // This has to come after the checks above, which read through the pointers that it clears.
    qxcodec_output_message_free_internals(&m);
    std::vector<std::string> seen;
    for (const auto& r : logs.records()) {
      EXPECT_EQ(r.target, "sorvik_codec_capi::tiles");
      seen.push_back(r.message);
    }
    // Cases with an empty list are compared as well, so an unexpected warning fails just as a
    // missing one does.
    EXPECT_EQ(seen, c.warnings);
  }
}

TEST(OutputMessages, NullArgumentsGiveNeutralResults) {
  log::ScopedCapture logs(log::Level::Warn);
  EXPECT_EQ(qxcodec_output_message_receiver_get_message(nullptr).kind, NoMessage);
  EXPECT_EQ(qxcodec_output_message_get_data(nullptr), nullptr);
  EXPECT_EQ(qxcodec_output_message_get_length(nullptr), 0u);
  EXPECT_EQ(qxcodec_output_message_get_message_id(nullptr), 0u);
  qxcodec_output_message_free_internals(nullptr);
  std::vector<std::string> seen;
  for (const auto& r : logs.records()) seen.push_back(r.message);
  // A null message is reported with "is null!", which sets it apart from the "has a null member!"
  // of a message whose payload is gone.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "OutputMessageReceiver pointer passed to qxcodec_tile_receiver_get_message() is null!",
                      "OutputMessage pointer passed to qxcodec_output_message_get_data() is null! returning null ptr...",
                      "OutputMessage pointer passed to qxcodec_output_message_get_length() is null! returning 0...",
                      "OutputMessage pointer passed to qxcodec_output_message_get_message_id() is null! returning 0...",
                      "OutputMessage pointer passed to qxcodec_output_message_free_internals() is null!",
                  }));
}

}  // namespace
