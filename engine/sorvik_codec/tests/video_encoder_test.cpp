/*
 * Checks the video encoder from the caller's handle to the items its thread sends to the frame
 * aggregator. Frames, key frame requests and format changes share one short channel, so they take
 * effect in the order of the calls; the thread locks each frame, writes new rates if the shared
 * budget moved, encodes, and reports the frame id as encoded, dropped or fatal. Scripted sessions
 * fix the outcome of each encode and record what the encoder asked for, while the libavcodec ones
 * yield streams that are decoded again. Tests wait for a frame's item before they change the
 * budget or read the record, since the work happens on another thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/videotoolbox/libavcodec_compression_sessions.h"
#include "platform/videotoolbox/libavcodec_decompression_sessions.h"
#include "platform/videotoolbox/scripted_compression_sessions.h"
#include "sorvik_codec/video_decoder/apple.h"
#include "sorvik_codec/video_encoder/video_encoder.h"
#include "sorvik_utils/log.h"

namespace sorvik_codec::video_encoder {
namespace {

namespace out = encoder::encoder_inner::outbound;
namespace vt = platform::videotoolbox;
using render_proxy::RequiredCodecConfig;
using render_proxy::frame_aggregator::FrameAggregatorData;
using tiles::debug_tile_util::DebugOverlayConfig;
using Output = vt::ScriptedCompressionSessions::Output;
using Script = vt::ScriptedCompressionSessions::Script;
using V = vt::PropertyValue;

// The bytes climb slowly and wrap at 256, so the picture is not flat: byte 13 is shade + 7, byte
// 26 is shade + 14.
frame::SharedFrame shared_frame(std::uint64_t width, std::uint64_t height, std::uint8_t shade = 0) {
  auto f = frame::Frame::with_format(frame::FrameFormat::bgra(width, height, false));
  for (std::size_t i = 0; i < f.data.size(); ++i) f.data[i] = static_cast<std::uint8_t>(shade + i * 7 / 13);
  return std::make_shared<sorvik_utils::sync::RwLocked<frame::Frame>>(std::move(f));
}

SharedTileInfos grid(std::uint32_t wide, std::uint32_t high) {
  return std::make_shared<sorvik_utils::sync::RwLocked<frame::frame_grid::TileInfoGrid>>(
      frame::frame_grid::TileInfoGrid::new_from_tile_dimensions(wide, high));
}

// An output is a status, info flags and a sample. This one is a sync sample with an IDR slice
// (0x65) and both parameter sets.
Output key() { return Output{0, 0, vt::make_sample({{0x65, 1}}, true, {{0x67}, {0x68}})}; }
Output delta() { return Output{0, 0, vt::make_sample({{0x41, 2}}, false, {{0x67}, {0x68}})}; }
// Status 0 with flag 2 is how the session says it dropped the frame; that is no error, but there
// is no sample to send.
Output drop() { return Output{0, 2, std::nullopt}; }
// Claims success and sets no drop flag, yet has no sample, so the encoder must report it as an
// error while carrying on.
Output invalid() { return Output{0, 0, std::nullopt}; }
// Unlike a failed encode call with -12902, this status makes the encoder thread end.
Output fatal_status() { return Output{-12912, 0, std::nullopt}; }

// One encoder on a scripted backend, its aggregator channel read by the test.
struct Rig {
  explicit Rig(Script script, std::uint64_t budget = 1'000'000, DebugOverlayConfig overlay = {})
      : sessions(std::make_shared<vt::ScriptedCompressionSessions>(std::move(script))),
        budget(std::make_shared<std::atomic<std::uint64_t>>(budget)) {
    // The local sender goes away with this constructor, which leaves the encoder as the one
    // holding the channel open. Tests can therefore see the thread end as a disconnect.
    auto [tx, rx] = sorvik_utils::channel::unbounded<FrameAggregatorData>();
    items = rx;
    auto made = VideoEncoder::create(frame::FrameFormat::bgra(64, 64, false), sessions, tx, this->budget, overlay);
    EXPECT_TRUE(made);
    encoder.emplace(std::move(*made));
  }

  void encode(std::uint32_t id, RequiredCodecConfig config = RequiredCodecConfig::H264Only) {
    encoder->encode_frame(shared_frame(64, 64), grid(1, 1), id, config);
  }
  FrameAggregatorData next() {
    auto item = items.recv_timeout(std::chrono::seconds(10));
    EXPECT_TRUE(item);
    return item ? std::move(*item) : FrameAggregatorData{out::FrameAggregatorStopDrain{}};
  }
  // Ends the thread and takes what it left for the aggregator.
  void finish() {
    // Waits for the thread to end, so the loop below empties a channel that gets no more items and
    // stops at its end.
    encoder.reset();
    while (items.recv_timeout(std::chrono::seconds(10))) {
    }
  }
  // Keeps the two rate properties in the order written and leaves out other session settings. One
  // budget change adds two entries.
  std::vector<std::pair<std::string, V>> rate_writes() const {
    auto p = sessions->record().properties;
    std::vector<std::pair<std::string, V>> rates;
    for (auto& w : p) {
      if (w.first == "AverageBitRate" || w.first == "DataRateLimits") rates.push_back(w);
    }
    return rates;
  }

  std::shared_ptr<vt::ScriptedCompressionSessions> sessions;
  std::shared_ptr<std::atomic<std::uint64_t>> budget;
  sorvik_utils::channel::Receiver<FrameAggregatorData> items;
  // Declared last and so destroyed first: the thread has ended before the receiver, the budget and
  // the sessions go.
  std::optional<VideoEncoder> encoder;
};

std::string bits(const h264::TileBitmap& bitmap) {
  std::string s;
  for (std::size_t i = 0; i < bitmap.bits(); ++i) s += bitmap.get(i) ? '1' : '0';
  return s;
}

TEST(VideoEncoderTileBitmap, LeftHalfOrDownscaledTiles) {
  auto make = [](std::uint32_t wide, std::uint32_t high, std::vector<std::uint8_t> qualities) {
    auto g = frame::frame_grid::TileInfoGrid::new_from_tile_dimensions(wide, high);
    // Tiles beyond the end of the list keep the quality the grid gave them, so an empty list tests
    // a new grid.
    for (std::size_t i = 0; i < qualities.size(); ++i) g.elements[i].quality = static_cast<tiles::config::FusedQuality>(qualities[i]);
    return g;
  };
  // Flag 8 marks the left half of each row, with the width halved and rounded down: 5 wide gives 2
  // columns, 11000 twice, and 1 wide gives none. It overrides quality, or the second case would be
  // all ones. Otherwise a tile is marked from quality 4 upwards, so 3, 4, 8 gives 011; flag 4
  // changes nothing in that. Storage is rounded up to whole bytes: 9 or 10 bits take 2, and an
  // empty grid takes 0.
  const struct {
    frame::frame_grid::TileInfoGrid grid;
    std::uint8_t flags;
    std::string expected;
    std::size_t bytes;
  } cases[] = {
      {make(5, 2, {}), 8, "1100011000", 2},
      {make(5, 2, {4, 4, 4, 4, 4, 4, 4, 4, 4, 4}), 8, "1100011000", 2},
      {make(3, 1, {3, 4, 8}), 0, "011", 1},
      {make(3, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8}), 4, "000011111", 2},
      {make(1, 1, {}), 8, "0", 1},
      {make(0, 0, {}), 0, "", 0},
      {make(0, 0, {}), 8, "", 0},
  };
  for (const auto& c : cases) {
    const auto bitmap = tile_bitmap(c.grid, DebugOverlayConfig{c.flags});
    EXPECT_EQ(bits(bitmap), c.expected);
    EXPECT_EQ(bitmap.storage().size(), c.bytes) << c.expected;
  }
}

TEST(VideoEncoder, RatesAreWrittenOnlyWhenTheBudgetMoves) {
  Rig rig(Script{.outputs = {key(), delta(), delta(), delta()}});
  rig.encode(1);
  rig.next();
  // The budget still has the value the encoder was created with, so the first frame writes no
  // rates.
  EXPECT_TRUE(rig.rate_writes().empty());
  // Safe to change here because frame 1 has already come back; otherwise the thread might read the
  // new budget for it.
  rig.budget->store(2'000'000);
  rig.encode(2);
  rig.next();
  rig.encode(3);
  rig.next();
  // The limit is the budget itself in bytes for 1 second; the average is in bits at 70 percent of
  // that: 2,000,000 * 8 * 0.7 = 11,200,000. Frame 3 finds the budget unmoved and adds nothing.
  const std::vector<std::pair<std::string, V>> once = {{"AverageBitRate", std::int32_t{11'200'000}},
                                                        {"DataRateLimits", std::vector<std::int32_t>{2'000'000, 1}}};
  EXPECT_EQ(rig.rate_writes(), once);
  // Back to the start value is a change too.
  rig.budget->store(1'000'000);
  rig.encode(4);
  rig.next();
  // Two pairs now: the comparison is with the last value written, not with the one given at
  // creation.
  EXPECT_EQ(rig.rate_writes().size(), 4U);
}

TEST(VideoEncoder, EncodedFramesCarryBytesBitmapAndConfig) {
  Rig rig(Script{.outputs = {key(), delta()}}, 1'000'000, DebugOverlayConfig{8});
  // The 5x2 grid does not follow from a 64x64 frame; it is chosen so the bitmap has a pattern that
  // can be recognised, with flag 8 marking two of five columns.
  rig.encoder->encode_frame(shared_frame(64, 64), grid(5, 2), 7, RequiredCodecConfig::TileAndH264);
  auto item = rig.next();
  EXPECT_EQ(item.frame_id, 7U);
  EXPECT_TRUE(item.is_last);
  EXPECT_EQ(item.required_codec_config, RequiredCodecConfig::TileAndH264);
  const auto* h264 = std::get_if<out::H264Frame>(&item.data);
  ASSERT_NE(h264, nullptr);
  EXPECT_EQ(h264->frame.frame_id, 7U);
  EXPECT_EQ(h264->frame.chunk_size, 65535U);
  // The sample keeps its parameter sets apart from the slice. In the stream they come first, and
  // each unit gets its own 0, 0, 0, 1 start code.
  EXPECT_EQ(h264->frame.encoded_frame_data, (std::vector<std::uint8_t>{0, 0, 0, 1, 0x67, 0, 0, 0, 1, 0x68, 0, 0, 0, 1, 0x65, 1}));
  ASSERT_TRUE(h264->frame.tile_info);
  EXPECT_EQ(bits(*h264->frame.tile_info), "1100011000");
  const auto frames = rig.sessions->record().frames;
  ASSERT_EQ(frames.size(), 1U);
  EXPECT_EQ(frames[0].buffer.width, 64U);
}

// Every way a frame can be lost reports it as dropped and makes the next frame a key frame.
TEST(VideoEncoder, LostFramesAreReportedAndForceTheNextKeyFrame) {
  sorvik_utils::log::ScopedCapture capture;
  // The seventh encode call fails at once and uses up no output, so nine frames need eight outputs
  // and the last two belong to frames 8 and 9.
  Rig rig(Script{.encode_statuses = {0, 0, 0, 0, 0, 0, -12902, 0, 0},
                 .outputs = {key(), delta(), delta(), drop(), delta(), invalid(), /* failed encode */ delta(), delta()}});
  rig.encode(1);
  // Travels in the same channel as the frames, so it applies to frame 2 and is used up by it.
  rig.encoder->force_iframe();
  rig.encode(2);
  rig.encode(3);
  rig.encode(4);
  rig.encode(5);
  rig.encode(6);
  rig.encode(7);
  rig.encode(8);
  rig.encode(9);
  std::vector<std::string> seen;
  // Ids must come back without gaps and in order, whatever became of each frame.
  for (std::uint32_t id = 1; id <= 9; ++id) {
    auto item = rig.next();
    EXPECT_EQ(item.frame_id, id);
    if (std::holds_alternative<out::DroppedFrame>(item.data)) {
      EXPECT_FALSE(item.is_last);
      EXPECT_EQ(item.required_codec_config, RequiredCodecConfig::H264Only);
      seen.push_back("dropped");
    } else {
      EXPECT_TRUE(std::holds_alternative<out::H264Frame>(item.data));
      seen.push_back("frame");
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"frame", "frame", "frame", "dropped", "frame", "dropped", "dropped", "frame", "frame"}));
  // Ends the thread first, so that its exit message is logged and the record no longer changes.
  rig.finish();
  std::vector<bool> forced;
  for (const auto& f : rig.sessions->record().frames) forced.push_back(f.force_key_frame);
  // Frame 2 was asked for; 5, 7 and 8 follow the losses of 4, 6 and 7. Frame 7 is recorded as
  // forced although its call failed, and since it was lost too the request passes on to 8. Frame 1
  // is not forced, being the first of its session.
  EXPECT_EQ(forced, (std::vector<bool>{false, true, false, false, true, false, true, true, false}));
  EXPECT_EQ(capture.count("Error while encoding frame id: 6 - error occurred in internal api call - Compressed frame "
                          "processor error SampleBufferInvalid"),
            1U);
  EXPECT_EQ(capture.count("video encoder exiting inner thread"), 1U);
}

TEST(VideoEncoder, NonRecoverableResultEndsTheThread) {
  sorvik_utils::log::ScopedCapture capture;
  // The third output is never reached, because the thread ends on the second.
  Rig rig(Script{.outputs = {key(), fatal_status(), key()}});
  rig.encode(1);
  rig.encode(2);
  EXPECT_TRUE(std::holds_alternative<out::H264Frame>(rig.next().data));
  // The fatal result takes the place of the dropped item, under the id of the frame that caused
  // it.
  auto item = rig.next();
  EXPECT_TRUE(std::holds_alternative<out::H264NonRecoverableError>(item.data));
  EXPECT_EQ(item.frame_id, 2U);
  EXPECT_FALSE(item.is_last);
  EXPECT_EQ(item.required_codec_config, RequiredCodecConfig::H264Only);
  // The thread let go of the aggregator: it is gone.
  EXPECT_FALSE(rig.items.recv_timeout(std::chrono::seconds(10)));
  EXPECT_EQ(capture.count("Non-recoverable encoder error while attempting to encode frame 2 – informing frame "
                          "aggregator and exiting inner encoder thread"),
            1U);
  EXPECT_EQ(capture.count("video encoder exiting inner thread"), 1U);
  // More calls than the channel holds: none may wait.
  for (std::uint32_t id = 3; id < 6; ++id) rig.encode(id);
  rig.encoder->force_iframe();
  rig.encoder->update_format(frame::FrameFormat::bgra(128, 64, false));
  // Three frames, the key frame request and the format change each log one failure instead of
  // waiting or throwing.
  EXPECT_EQ(capture.count("failed to send message to inner video encoder: sending on a disconnected channel"), 5U);
  EXPECT_EQ(rig.sessions->record().frames.size(), 2U);
  EXPECT_TRUE(VideoEncoder::low_latency_enabled());
}

TEST(VideoEncoder, NewFormatGetsANewSessionWithoutRatesUntilTheBudgetMoves) {
  Rig rig(Script{.outputs = {key(), key(), delta(), delta()}}, 500'000);
  // Stored before the first frame, so that frame already finds a budget other than the 500,000 of
  // creation and writes one pair of rates.
  rig.budget->store(700'000);
  rig.encode(1);
  rig.next();
  ASSERT_EQ(rig.rate_writes().size(), 2U);
  rig.encoder->update_format(frame::FrameFormat::bgra(128, 64, false));
  rig.encoder->encode_frame(shared_frame(128, 64), grid(2, 1), 2, RequiredCodecConfig::H264Only);
  rig.next();
  auto record = rig.sessions->record();
  ASSERT_EQ(record.created.size(), 2U);
  EXPECT_EQ(record.created[1].width, 128);
  // The first session is gone once the new one has taken over; the two are not kept side by side.
  EXPECT_EQ(record.destroyed, 1U);
  EXPECT_EQ(record.frames.back().buffer.width, 128U);
  // Presentation times start again from 0 with each session, although the frame id goes on to 2.
  EXPECT_EQ(record.frames.back().presentation_time.value, 0);
  // The new session got no rates of its own: the budget is still the 700,000 last written, and the
  // change of format does not count as a move.
  EXPECT_EQ(rig.rate_writes().size(), 2U);
  rig.budget->store(800'000);
  rig.encoder->encode_frame(shared_frame(128, 64), grid(2, 1), 3, RequiredCodecConfig::H264Only);
  rig.next();
  EXPECT_EQ(rig.rate_writes().size(), 4U);
}

TEST(VideoEncoder, CreationFailureIsAnInternalApiError) {
  auto sessions = std::make_shared<vt::ScriptedCompressionSessions>(Script{.create_status = -12908});
  auto [tx, rx] = sorvik_utils::channel::unbounded<FrameAggregatorData>();
  // The refused session shows in the result of create itself, so the caller gets an error and no
  // encoder.
  auto made = VideoEncoder::create(frame::FrameFormat::bgra(64, 64, false), sessions, tx, std::make_shared<std::atomic<std::uint64_t>>(1), {});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind(), VideoEncoderError::Kind::InternalApiError);
}

}  // namespace
}  // namespace sorvik_codec::video_encoder

namespace sorvik_codec::video_encoder {
namespace {

// Without an item for every frame id the aggregator would hold each later frame for good.
TEST(VideoEncoder, EveryFrameReachesTheAggregatorInIdOrder) {
  // Frame 2 is dropped, 4 comes without a sample and 5 fails in the call, which takes no output.
  // Frames 6 and 7 thus get the last two.
  auto sessions = std::make_shared<vt::ScriptedCompressionSessions>(
      Script{.encode_statuses = {0, 0, 0, 0, -12902, 0, 0},
             .outputs = {key(), drop(), delta(), invalid(), /* failed encode */ delta(), delta()}});
  auto [in_tx, in_rx] = sorvik_utils::channel::bounded<FrameAggregatorData>(render_proxy::frame_aggregator::kInputCapacity);
  auto [out_tx, out_rx] = sorvik_utils::channel::unbounded<encoder::encoder_inner::EncoderOutboundQueueData>();
  auto aggregator = render_proxy::frame_aggregator::FrameAggregator::process_with_frame_aggregator(
      render_proxy::frame_aggregator::FrameAggregator(1, in_rx, out_tx));
  {
    // The block ends the encoder before the join. The test's own sender is dropped inside it too,
    // as it would otherwise keep the aggregator's input open when the join is reached.
    auto made = VideoEncoder::create(frame::FrameFormat::bgra(64, 64, false), sessions, in_tx,
                                     std::make_shared<std::atomic<std::uint64_t>>(1'000'000), {});
    ASSERT_TRUE(made);
    { auto moved = std::move(in_tx); }
    for (std::uint32_t id = 1; id <= 7; ++id) made->encode_frame(shared_frame(64, 64), grid(1, 1), id, RequiredCodecConfig::H264Only);
  }
  ASSERT_TRUE(aggregator.join());
  std::vector<std::uint32_t> rendered;
  // The aggregator has ended, so everything it sent is already queued and no wait is needed.
  while (auto item = out_rx.try_recv()) {
    // A frame may have several markers; taking segment 0 counts it once.
    if (const auto* marker = std::get_if<out::RenderFrame>(&*item); marker && marker->segment_index == 0) {
      rendered.push_back(marker->frame_id);
    }
  }
  EXPECT_EQ(rendered, (std::vector<std::uint32_t>{1, 3, 6, 7}));
}

// Bytes are in BGRA order. Blue and red move with n, while green depends on the row alone and
// stays below the wrap up to row 127, so one pixel can be checked without knowing the frame
// number.
std::vector<std::uint8_t> pattern(std::uint64_t width, std::uint64_t height, int n) {
  std::vector<std::uint8_t> px(width * height * 4);
  for (std::uint64_t y = 0; y < height; ++y) {
    for (std::uint64_t x = 0; x < width; ++x) {
      auto* p = &px[(y * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 2 + n * 3);
      p[1] = static_cast<std::uint8_t>(y * 2);
      p[2] = static_cast<std::uint8_t>((x + y + n) & 0xFF);
      p[3] = 0xFF;
    }
  }
  return px;
}

// Two encoders live at once, as when an old and a new stream overlap: each keeps its own session.
TEST(VideoEncoder, TwoLiveEncodersOnTheRealBackendKeepTheirOwnPicturesAndSizes) {
  auto sessions = std::make_shared<vt::LibavcodecCompressionSessions>(vt::LibavcodecOptions{.threads = 1});
  const frame::FrameFormat formats[] = {frame::FrameFormat::bgra(320, 192, false), frame::FrameFormat::bgra(192, 128, false)};
  // Within a stream the encoder is destroyed before its receiver, as in Rig.
  struct Stream {
    sorvik_utils::channel::Receiver<FrameAggregatorData> items;
    std::optional<VideoEncoder> encoder;
  } streams[2];
  for (int s = 0; s < 2; ++s) {
    // Unbounded, because all frames of both streams are sent before the first item is read; a full
    // channel would stop the encoder threads and then this loop.
    auto [tx, rx] = sorvik_utils::channel::unbounded<FrameAggregatorData>();
    streams[s].items = rx;
    auto made = VideoEncoder::create(formats[s], sessions, tx, std::make_shared<std::atomic<std::uint64_t>>(1'000'000), {});
    ASSERT_TRUE(made) << made.error().to_string();
    streams[s].encoder.emplace(std::move(*made));
  }
  constexpr int kFrames = 30;
  for (int n = 0; n < kFrames; ++n) {
    for (int s = 0; s < 2; ++s) {
      auto f = frame::Frame::with_format(formats[s]);
      // The second stream uses 40 to 69 where the first uses 0 to 29, so no picture occurs in
      // both.
      f.data = pattern(formats[s].width, formats[s].height, n + 40 * s);
      streams[s].encoder->encode_frame(std::make_shared<sorvik_utils::sync::RwLocked<frame::Frame>>(std::move(f)),
                                       grid(formats[s].tiles_wide(), formats[s].tiles_high()), static_cast<std::uint32_t>(n),
                                       RequiredCodecConfig::H264Only);
    }
  }
  for (int s = 0; s < 2; ++s) {
    // Each stream gets a fresh decoder, which works only if its first unit carries parameter sets
    // and a key frame of that stream.
    vt::LibavcodecDecompressionSessions decoding;
    auto decoder = video_decoder::VideoDecoder::create(decoding);
    ASSERT_TRUE(decoder);
    for (int n = 0; n < kFrames; ++n) {
      auto item = streams[s].items.recv_timeout(std::chrono::seconds(20));
      ASSERT_TRUE(item);
      EXPECT_EQ(item->frame_id, static_cast<std::uint32_t>(n));
      auto* h264 = std::get_if<out::H264Frame>(&item->data);
      ASSERT_NE(h264, nullptr) << s << " " << n;
      ASSERT_TRUE(decoder->decode(h264->frame.encoded_frame_data)) << s << " " << n;
      auto picture = decoder->receive_frame(std::chrono::seconds(10));
      ASSERT_TRUE(picture && *picture) << s << " " << n;
      EXPECT_EQ((*picture)->format.width, formats[s].width);
      EXPECT_EQ((*picture)->format.height, formats[s].height);
      // Green follows the row; the other stream's picture or size would not match it.
      const auto& px = (*picture)->data;
      const auto bpr = (*picture)->format.bytes_per_row;
      const int row = 60;
      // Row 60 lies inside both heights and has green 120, the second byte of the pixel. The
      // margin of 24 leaves room for lossy coding and colour conversion.
      EXPECT_NEAR(px[row * bpr + 40 * 4 + 1], row * 2, 24) << s << " " << n;
    }
  }
}

}  // namespace
}  // namespace sorvik_codec::video_encoder

namespace sorvik_codec::video_encoder {
namespace {

TEST(VideoEncoder, AFormatTheBackendRefusesKeepsTheOldSession) {
  sorvik_utils::log::ScopedCapture capture;
  auto sessions = std::make_shared<vt::LibavcodecCompressionSessions>(vt::LibavcodecOptions{.threads = 1});
  auto [tx, rx] = sorvik_utils::channel::unbounded<FrameAggregatorData>();
  auto made = VideoEncoder::create(frame::FrameFormat::bgra(128, 64, false), sessions, tx,
                                   std::make_shared<std::atomic<std::uint64_t>>(1'000'000), {});
  ASSERT_TRUE(made);
  // A size of zero is refused by the backend on the encoder thread, so the call itself shows
  // nothing and the log is searched below.
  made->update_format(frame::FrameFormat::bgra(0, 0, false));
  // Still in the old size, which the session that was kept must encode.
  made->encode_frame(shared_frame(128, 64), grid(2, 1), 1, RequiredCodecConfig::H264Only);
  auto item = rx.recv_timeout(std::chrono::seconds(20));
  ASSERT_TRUE(item);
  EXPECT_TRUE(std::holds_alternative<out::H264Frame>(item->data));
  // Frame 1 was queued after the format change and has come back, so the refusal must be in the
  // log by now.
  std::size_t refused = 0;
  for (const auto& r : capture.records()) {
    if (r.level == sorvik_utils::log::Level::Error && r.message.starts_with("error occurred in internal api call - ")) ++refused;
  }
  EXPECT_EQ(refused, 1U);
}

}  // namespace
}  // namespace sorvik_codec::video_encoder

namespace sorvik_codec::video_encoder {
namespace {

// The caller is held back once the thread is two messages behind, and only then.
TEST(VideoEncoder, SendersWaitWhileTwoMessagesAreQueued) {
  Rig rig(Script{.outputs = {key(), key(), delta()}});
  auto held = shared_frame(64, 64);
  // Holding the write lock stops the thread inside frame 1. The optional lets the test release it
  // midway.
  std::optional<sorvik_utils::sync::RwLocked<frame::Frame>::WriteGuard> writer(held->write());
  std::atomic<int> sent{0};
  // The thread takes frame 1 and waits for its lock; two more messages fill the channel.
  std::thread caller([&] {
    rig.encoder->encode_frame(held, grid(1, 1), 1, RequiredCodecConfig::H264Only);
    ++sent;
    rig.encoder->force_iframe();
    ++sent;
    rig.encode(2);
    ++sent;
    rig.encode(3);
    ++sent;
  });
  while (sent.load() < 3) std::this_thread::yield();
  // The fourth call gets time to return wrongly. Three did return: frame 1, which the thread took,
  // and the two messages now filling the channel.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(sent.load(), 3);
  // Lets the thread finish frame 1 and take the next message, which makes room for the waiting
  // call.
  writer.reset();
  caller.join();
  EXPECT_EQ(sent.load(), 4);
  for (std::uint32_t id = 1; id <= 3; ++id) EXPECT_EQ(rig.next().frame_id, id);
}

// The thread is its handle's: once the handle is gone it has finished the frame in hand and logged
// its end, so nothing of it reaches whatever runs next.
TEST(VideoEncoder, DroppingTheHandleWaitsForTheThreadToEnd) {
  sorvik_utils::log::ScopedCapture capture;
  Rig rig(Script{.outputs = {key()}});
  auto held = shared_frame(64, 64);
  std::optional<sorvik_utils::sync::RwLocked<frame::Frame>::WriteGuard> writer(held->write());
  rig.encoder->encode_frame(held, grid(1, 1), 1, RequiredCodecConfig::H264Only);
  std::atomic<bool> dropped{false};
  // The reset needs a thread of its own: it waits for a frame whose lock this test still holds,
  // and here it would never return.
  std::thread dropper([&] {
    rig.encoder.reset();
    dropped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(dropped.load()) << "the handle went while its thread still had a frame";
  writer.reset();
  dropper.join();
  EXPECT_EQ(capture.count("video encoder exiting inner thread"), 1U);
  // No waiting here: the reset has returned, so the item must already be in the channel.
  auto item = rig.items.try_recv();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->frame_id, 1U);
  EXPECT_TRUE(std::holds_alternative<out::H264Frame>(item->data));
  auto after = rig.items.try_recv();
  ASSERT_FALSE(after);
  // An empty channel with a live sender would give another error, so this tells a finished thread
  // from a slow one.
  EXPECT_EQ(after.error(), sorvik_utils::channel::TryRecvError::Disconnected) << "the thread let go of the aggregator";
}

}  // namespace
}  // namespace sorvik_codec::video_encoder
