/*
 * Checks the stage that gathers tiles and H.264 frames per frame id and ships each finished frame
 * in id order, closed by a two-segment render marker. Most cases go through run(), which queues a
 * whole script, closes the input, runs the aggregator on the calling thread and returns what left,
 * which tile ids were reported as owed and which id is expected next. The shipped items are
 * compared as display texts against lists built by frame_texts(), so a wrong order fails directly.
 * The last two cases use real threads to check that queues stay separate and that shutdown works.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sorvik_codec/render_proxy/frame_aggregator.h"
#include "sorvik_codec/tiles/tile_header.h"
#include "sorvik_utils/log.h"

namespace sorvik_codec::render_proxy::frame_aggregator {
namespace {

namespace out = encoder::encoder_inner::outbound;
using Bytes = std::vector<std::uint8_t>;
using Config = RequiredCodecConfig;

tiles::compressed_tile::CompressedTile tile_bytes(std::uint32_t frame, std::uint8_t column, std::uint8_t row) {
  tiles::tile::TileHeader header;
  header.x = column;
  header.y = row;
  header.qfactor = tiles::config::QualityLevel::High;
  header.generation_id = frame;
  Bytes bytes(tiles::tile::kHeaderSize + 4, 0xEE);
  header.compress(bytes);
  return tiles::compressed_tile::CompressedTile(std::move(bytes));
}

FrameAggregatorData tile(std::uint32_t frame, std::uint8_t column, bool last, Config config) {
  return {out::Tile{tile_bytes(frame, column, 0), frame, last}, frame, last, config};
}
// The default three bytes fit in one chunk, so this frame becomes a header segment and one data
// segment; that is why scripts using it expect two segments.
FrameAggregatorData h264(std::uint32_t frame, Config config, Bytes data = {0x65, 1, 2}) {
  return {out::H264Frame{h264::H264EncodedFrame{std::move(data), h264::TileBitmap(6), h264::kChunkSize, frame}}, frame,
          true, config};
}
// The H264Only passed here leaves no trace: the stored state logged in DroppedIdsAreSkipped shows
// the codec config as None.
FrameAggregatorData dropped(std::uint32_t frame) { return {out::DroppedFrame{}, frame, false, Config::H264Only}; }
FrameAggregatorData non_recoverable(std::uint32_t frame) {
  return {out::H264NonRecoverableError{}, frame, false, Config::H264Only};
}

// The message id of a tile in column `column`, row 0, at quality High.
std::uint32_t tile_id(std::uint8_t column) { return (5u << 16) | (static_cast<std::uint32_t>(column) << 8); }

struct Run {
  std::vector<std::string> shipped;  // display texts without the line feed
  std::vector<encoder::encoder_inner::EncoderOutboundQueueData> items;
  // Tile ids handed to the aggregator's callback, appended in call order.
  std::vector<std::uint32_t> owed;
  std::uint32_t next_render_id;
};

// Feeds the script to an aggregator on this thread and collects what it ships.
Run run(std::uint32_t next_render_id, std::vector<FrameAggregatorData> script) {
  // Unbounded on both sides because one thread plays every role: the script is sent before
  // anything reads it, and start() fills the output before it is drained. A full bounded queue
  // would have nobody to empty it.
  auto [in_tx, in_rx] = sorvik_utils::channel::unbounded<FrameAggregatorData>();
  auto [out_tx, out_rx] = sorvik_utils::channel::unbounded<encoder::encoder_inner::EncoderOutboundQueueData>();
  Run result;
  FrameAggregator aggregator(next_render_id, in_rx, out_tx, [&](std::span<const std::uint32_t> ids) {
    result.owed.insert(result.owed.end(), ids.begin(), ids.end());
  });
  for (auto& item : script) EXPECT_TRUE(in_tx.send(std::move(item)));
  { auto closed = std::move(in_tx); }
  // Returns once the input is closed and used up, so the sender has to be destroyed first;
  // otherwise this would wait for items that only the same thread could send.
  aggregator.start();
  result.next_render_id = aggregator.next_render_id();
  while (auto item = out_rx.try_recv()) {
    auto text = encoder::encoder_inner::display(*item);
    text.pop_back();
    result.shipped.push_back(std::move(text));
    result.items.push_back(std::move(*item));
  }
  return result;
}

// Expected texts of one complete frame: tiles with eof on the last, then H.264 segments, then the
// marker pair that closes it. A count of 0 leaves that part out, so frame_texts(11, 1, 0) has
// three entries.
std::vector<std::string> frame_texts(std::uint32_t id, int tiles, int segments) {
  std::vector<std::string> out;
  for (int i = 0; i < tiles; ++i) {
    out.push_back(fmt::format("Tile, frame id: {}, eof: {}", id, i + 1 == tiles ? "true" : "false"));
  }
  for (int i = 0; i < segments; ++i) out.push_back(fmt::format("H264 segment, frame id: {}, segment index: {}", id, i));
  out.push_back(fmt::format("Render frame, frame id: {}, segment index: 0", id));
  out.push_back(fmt::format("Render frame, frame id: {}, segment index: 1", id));
  return out;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(FrameAggregator, RenderMarker) {
  auto segments = render_marker(300).into_segments();
  ASSERT_TRUE(segments);
  ASSERT_EQ(segments->size(), 2u);
  // The marker goes out under frame id 0. The id to render follows the first seven bytes,
  // big-endian: 300 is 1 * 256 + 44, hence 0x01, 0x2C.
  EXPECT_EQ((*segments)[0].to_bytes(), (Bytes{0, 0, 0, 0, 0, 2, 0, 0x00, 0x00, 0x01, 0x2C}));
  EXPECT_EQ((*segments)[1].to_bytes(), (Bytes{0, 0, 0, 0, 1, 2, 0, 0}));
}

TEST(FrameAggregator, AFrameWaitsForEveryCodecItNeeds) {
  // Tiles first: nothing leaves until the H.264 frame arrives.
  EXPECT_TRUE(run(10, [] {
                std::vector<FrameAggregatorData> s;
                s.push_back(tile(10, 0, false, Config::TileAndH264));
                s.push_back(tile(10, 1, true, Config::TileAndH264));
                return s;
              }())
                  .shipped.empty());

  std::vector<FrameAggregatorData> script;
  script.push_back(tile(10, 0, false, Config::TileAndH264));
  script.push_back(tile(10, 1, true, Config::TileAndH264));
  script.push_back(h264(10, Config::TileAndH264));
  const auto r = run(10, std::move(script));
  EXPECT_EQ(r.shipped, frame_texts(10, 2, 2));
  EXPECT_EQ(r.next_render_id, 11u);
  // Two tiles and two H.264 segments come first, so index 4 is the first marker segment and index
  // 3 the segment with the encoded bytes.
  const auto* marker = std::get_if<out::RenderFrame>(&r.items[4]);
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->segment.raw_bytes, (Bytes{0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 10}));
  const auto* data = std::get_if<out::H264Segment>(&r.items[3]);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->segment.raw_bytes, (Bytes{0, 0, 0, 10, 1, 2, 0, 0x65, 1, 2}));
}

TEST(FrameAggregator, FramesLeaveInIdOrder) {
  std::vector<FrameAggregatorData> script;
  script.push_back(tile(11, 0, true, Config::TileOnly));  // complete first, held for 10
  script.push_back(h264(10, Config::H264Only));
  const auto r = run(10, std::move(script));
  // Frame 10 completing releases 11 in the same step, which moves the next id by two.
  EXPECT_EQ(r.shipped, frame_texts(10, 0, 2) + frame_texts(11, 1, 0));
  EXPECT_EQ(r.next_render_id, 12u);
}

TEST(FrameAggregator, DroppedIdsAreSkipped) {
  {
    SCOPED_TRACE("a drop ahead of the next id");
    sorvik_utils::log::ScopedCapture capture;
    std::vector<FrameAggregatorData> script;
    // Arrives while 10 is expected, so it is stored. Once the H.264 frame completes 10, ids 10 and
    // 11 ship and the stored drop is stepped over, leaving 13 as the next id.
    script.push_back(dropped(12));
    script.push_back(tile(11, 0, true, Config::TileOnly));
    script.push_back(h264(10, Config::H264Only));
    const auto r = run(10, std::move(script));
    EXPECT_EQ(r.shipped, frame_texts(10, 0, 2) + frame_texts(11, 1, 0));
    EXPECT_EQ(r.next_render_id, 13u);
    EXPECT_EQ(capture.count("Found and removing dropped frame state for next id: 12"), 1u);
    EXPECT_EQ(capture.count("Stored dropped frame state, no change to next expected render id 10: FrameState { "
                            "frame_id: 12, required_codec_config: None, required_codecs: None, ready_codecs: [None, "
                            "None], state: DroppedFrame }"),
              1u);
  }
  {
    SCOPED_TRACE("a drop of the next id");
    std::vector<FrameAggregatorData> script;
    script.push_back(tile(11, 0, true, Config::TileOnly));
    // Moves the next id to 11 without looking at the frames already waiting. Frame 11 is complete
    // but stays held, and closing the input does not flush it.
    script.push_back(dropped(10));
    auto r = run(10, std::move(script));
    EXPECT_TRUE(r.shipped.empty()) << "no release check follows a drop";
    EXPECT_EQ(r.next_render_id, 11u);

    script.clear();
    script.push_back(tile(11, 0, true, Config::TileOnly));
    script.push_back(dropped(10));
    script.push_back(tile(12, 0, false, Config::TileOnly));  // the next item releases 11
    r = run(10, std::move(script));
    // The releasing tile has no eof, so frame 12 stays incomplete and the next id stops there.
    EXPECT_EQ(r.shipped, frame_texts(11, 1, 0));
    EXPECT_EQ(r.next_render_id, 12u);
  }
}

TEST(FrameAggregator, ASecondH264FrameReplacesTheFirst) {
  std::vector<FrameAggregatorData> script;
  // The payloads differ to show which frame was kept, and the tile comes last so that nothing can
  // ship before the replacement. Item 2 is then the data segment, behind one tile and the header
  // segment.
  script.push_back(h264(10, Config::TileAndH264, {0xAA}));
  script.push_back(h264(10, Config::TileAndH264, {0xBB, 0xBC}));
  script.push_back(tile(10, 0, true, Config::TileAndH264));
  const auto r = run(10, std::move(script));
  ASSERT_EQ(r.shipped, frame_texts(10, 1, 2));
  EXPECT_EQ(std::get<out::H264Segment>(r.items[2]).segment.raw_bytes, (Bytes{0, 0, 0, 10, 1, 2, 0, 0xBB, 0xBC}));
}

TEST(FrameAggregator, IdsWrapAt32BitsPastZero) {
  // 0 marks a render marker, so the encoder's ids, and the aggregator's, wrap to 1.
  std::vector<FrameAggregatorData> script;
  // Sent first to show that 1 counts as ahead of 4294967295: a plain comparison would take it for
  // an id already passed and discard it.
  script.push_back(tile(1, 0, true, Config::TileOnly));
  script.push_back(tile(4'294'967'295u, 0, true, Config::TileOnly));
  const auto r = run(4'294'967'295u, std::move(script));
  EXPECT_EQ(r.shipped, frame_texts(4'294'967'295u, 1, 0) + frame_texts(1, 1, 0));
  EXPECT_EQ(r.next_render_id, 2u);
}

TEST(FrameAggregator, OutputThatCanNoLongerLeaveIsDiscardedAndItsTilesOwed) {
  {
    SCOPED_TRACE("tiles of a frame later skipped as dropped");
    std::vector<FrameAggregatorData> script;
    // Both tiles are already taken in when the drop rules out the H.264 part they wait for.
    // Shipping 10 and 11 then leads past 12, and columns 3 and 4 must come back through the
    // callback.
    script.push_back(tile(12, 3, false, Config::TileAndH264));
    script.push_back(tile(12, 4, true, Config::TileAndH264));
    script.push_back(dropped(12));  // the H.264 side gave up on it
    script.push_back(tile(11, 0, true, Config::TileOnly));
    script.push_back(tile(10, 1, true, Config::TileOnly));
    script.push_back(tile(13, 2, true, Config::TileOnly));
    const auto r = run(10, std::move(script));
    EXPECT_EQ(r.shipped, frame_texts(10, 1, 0) + frame_texts(11, 1, 0) + frame_texts(13, 1, 0));
    EXPECT_EQ(r.owed, (std::vector<std::uint32_t>{tile_id(3), tile_id(4)}));
  }
  {
    SCOPED_TRACE("tiles of the next id when its drop arrives");
    std::vector<FrameAggregatorData> script;
    script.push_back(tile(10, 5, true, Config::TileAndH264));
    script.push_back(dropped(10));
    // Completes frame 11 and, as the first item after the drop, also triggers the check that ships
    // it.
    script.push_back(tile(11, 0, true, Config::TileOnly));
    const auto r = run(10, std::move(script));
    EXPECT_EQ(r.shipped, frame_texts(11, 1, 0));
    EXPECT_EQ(r.owed, (std::vector<std::uint32_t>{tile_id(5)}));
  }
  {
    SCOPED_TRACE("the next id's tiles when a late drop of an older id moves past it");
    std::vector<FrameAggregatorData> script;
    script.push_back(tile(10, 2, true, Config::TileAndH264));
    // Id 5 lies behind the expected 10, yet the drop still advances the next id by one. Frame 10
    // can then no longer leave, so its tile is owed.
    script.push_back(dropped(5));
    const auto r = run(10, std::move(script));
    EXPECT_TRUE(r.shipped.empty());
    EXPECT_EQ(r.next_render_id, 11u);
    EXPECT_EQ(r.owed, (std::vector<std::uint32_t>{tile_id(2)}));
  }
  {
    SCOPED_TRACE("items for an id already passed");
    sorvik_utils::log::ScopedCapture capture(sorvik_utils::log::Level::Debug);
    std::vector<FrameAggregatorData> script;
    script.push_back(tile(10, 0, true, Config::TileOnly));
    script.push_back(tile(9, 6, true, Config::TileOnly));
    // An H.264 frame has no tile id to report, so only the late tile of frame 9 ends up in owed.
    script.push_back(h264(8, Config::H264Only));
    const auto r = run(10, std::move(script));
    EXPECT_EQ(r.shipped, frame_texts(10, 1, 0));
    EXPECT_EQ(r.owed, (std::vector<std::uint32_t>{tile_id(6)}));
    EXPECT_EQ(capture.count("Discarding Tile, frame id: 9, eof: true behind the next render id 11"), 1u);
  }
}

TEST(FrameAggregator, NonRecoverableErrorsLeaveAtOnce) {
  std::vector<FrameAggregatorData> script;
  script.push_back(tile(11, 0, true, Config::TileOnly));
  // Errors bypass the ordering. Ids 12 and 3 lie on either side of the expected 10, both messages
  // leave before frame 10 is complete, and neither disturbs the release of 10 and 11 afterwards.
  script.push_back(non_recoverable(12));
  script.push_back(non_recoverable(3));  // behind: still forwarded
  script.push_back(tile(10, 0, true, Config::TileOnly));
  const auto r = run(10, std::move(script));
  const std::vector<std::string> errors(2, "H264 non-recoverable error");
  EXPECT_EQ(r.shipped, errors + frame_texts(10, 1, 0) + frame_texts(11, 1, 0));
}

TEST(FrameAggregator, AFrameTooLargeForItsSegmentCountIsDropped) {
  sorvik_utils::log::ScopedCapture capture;
  std::vector<FrameAggregatorData> script;
  script.push_back(tile(10, 7, true, Config::TileAndH264));
  // One byte too many: a chunk of 65535 bytes keeps 65528 for data after its seven leading bytes,
  // so 254 * 65528 + 1 = 16644113 bytes would need a 255th data segment.
  script.push_back(h264(10, Config::TileAndH264, Bytes(254 * 65'528 + 1, 0x41)));
  // The refusal acts like a drop of 10: the next id becomes 11, and this tile can ship at once.
  script.push_back(tile(11, 0, true, Config::TileOnly));
  const auto r = run(10, std::move(script));
  EXPECT_EQ(r.shipped, frame_texts(11, 1, 0));
  EXPECT_EQ(r.owed, (std::vector<std::uint32_t>{tile_id(7)}));
  EXPECT_EQ(capture.count("Refusing h264 frame 10: H264 frame of 16644113 bytes needs more than 254 data segments of "
                          "chunk size 65535"),
            1u);
}

TEST(FrameAggregator, ThreadsOfTwoEncodersKeepToTheirOwnQueues) {
  struct Encoder {
    sorvik_utils::channel::Sender<FrameAggregatorData> in;
    encoder::encoder_inner::OutboundReceiver out;
    sorvik_utils::thread::JoinHandle<void> thread;
  };
  auto start = [](std::uint32_t first) {
    auto [in_tx, in_rx] = sorvik_utils::channel::bounded<FrameAggregatorData>(kInputCapacity);
    auto [out_tx, out_rx] = encoder::encoder_inner::new_outbound_queue();
    auto thread = FrameAggregator::process_with_frame_aggregator(FrameAggregator(first, in_rx, out_tx));
    // The Encoder receives copies of in_tx and out_rx, and the local handles die on return. That
    // leaves its `in` as the last sender, so destroying it closes the input and lets the thread
    // end.
    return Encoder{in_tx, out_rx, std::move(thread)};
  };
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::seconds(11));  // past earlier threads' exit lines
  sorvik_utils::log::ScopedCapture capture;
  auto a = start(100);
  auto b = start(500);
  // Sends alternate so that both aggregators work at the same time; a shared queue would mix ids
  // 100 to 119 with 500 to 519.
  for (std::uint32_t i = 0; i < 20; ++i) {
    ASSERT_TRUE(a.in.send(tile(100 + i, 0, true, Config::TileOnly)));
    ASSERT_TRUE(b.in.send(tile(500 + i, 0, true, Config::TileOnly)));
  }
  auto drain = [](Encoder& e, std::uint32_t first) {
    for (std::uint32_t i = 0; i < 20; ++i) {
      // Each frame yields three items, its tile and two marker segments. All three carry the
      // frame's id, so a foreign or misplaced item fails the comparison with first + i.
      for (int k = 0; k < 3; ++k) {
        auto item = e.out.recv();
        ASSERT_TRUE(item);
        const auto* t = std::get_if<out::Tile>(&*item);
        const auto* m = std::get_if<out::RenderFrame>(&*item);
        ASSERT_TRUE(t || m);
        EXPECT_EQ(t ? t->frame_id : m->frame_id, first + i);
      }
    }
  };
  drain(a, 100);
  drain(b, 500);
  { auto gone = std::move(a.in); }
  EXPECT_TRUE(a.thread.join());
  EXPECT_FALSE(a.out.recv()) << "an encoder's queue is closed once its aggregator is gone";
  // try_recv() rather than recv(), because b's aggregator still runs and its open, drained queue
  // would make recv() wait.
  EXPECT_FALSE(b.out.try_recv());
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::seconds(11));  // the exit line is rate-limited
  { auto gone = std::move(b.in); }
  EXPECT_TRUE(b.thread.join());
  std::size_t exits = 0;
  // Each match adds 1. Both threads are joined by now, so their exit lines have been logged.
  for (const auto& r : capture.records()) exits += r.message.starts_with("Frame aggregator thread exited.");
  EXPECT_EQ(exits, 2u);
}

TEST(FrameAggregator, EndsWhenTheOutboundQueueIsGone) {
  auto [in_tx, in_rx] = sorvik_utils::channel::bounded<FrameAggregatorData>(kInputCapacity);
  auto [out_tx, out_rx] = encoder::encoder_inner::new_outbound_queue();
  { auto gone = std::move(out_rx); }
  // Set up before the thread starts, since the expected line is logged on that thread.
  sorvik_utils::log::ScopedCapture capture;
  auto thread = FrameAggregator::process_with_frame_aggregator(FrameAggregator(10, in_rx, out_tx));
  // One tile completes the frame, which is enough to make the aggregator attempt a send. With no
  // receiver left that send fails, and the failure ends the loop.
  ASSERT_TRUE(in_tx.send(tile(10, 0, true, Config::TileOnly)));
  EXPECT_TRUE(thread.join());  // ends without the input being closed
  EXPECT_EQ(capture.count("Error sending frame 10 tile on outbound network tx: sending on a disconnected channel"), 1u);
}

}  // namespace
}  // namespace sorvik_codec::render_proxy::frame_aggregator
