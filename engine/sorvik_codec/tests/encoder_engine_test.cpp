/*
 * Drives a whole Encoder from submitted pixels to its outbound queue, with scripted VideoToolbox
 * sessions in place of real ones. Most tests set options on an EncoderBuilder, hand it to Rig,
 * submit frames and read the queue back through Rig::until_markers, which groups tiles, H.264
 * segments and render markers by frame id. A submission may return before its output has come, so
 * the tests read up to an expected number of markers or poll the encoder's state. Options must be
 * set before Rig is made, since Rig builds from its own copy. Several tests also check the frame
 * id counter, because dropped and refused frames must not use up an id.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "platform/videotoolbox/scripted_compression_sessions.h"
#include "sorvik_codec/encoder/encoder.h"
#include "sorvik_utils/log.h"

namespace sorvik_codec::encoder {
namespace {

using namespace std::chrono_literals;
namespace vt = platform::videotoolbox;
namespace out = encoder_inner::outbound;
namespace log = sorvik_utils::log;
using encoder_inner::EncoderOutboundQueueData;
using frame::FrameFormat;
using frame::frame_grid::FrameDiff;
using render_proxy::RequiredCodecConfig;
using tiles::config::FusedQuality;

// The low five bits of the first byte give the H.264 unit type: 0x65 is an IDR slice (5), 0x67 an
// SPS (7) and 0x68 a PPS (8). The sample thus brings its own parameter sets and can follow a
// dropped frame.
vt::ScriptedCompressionSessions::Output key_frame() {
  return {0, 0, vt::make_sample({{0x65, 1, 2, 3}}, true, {{0x67, 1}, {0x68, 2}})};
}

// The pattern wraps at 256: seed 1 gives 1, 8, 15 and so on. Two different seeds give buffers that
// differ in every byte, so frames made with them never share a tile's content.
std::vector<std::uint8_t> pixels(const FrameFormat& format, std::uint8_t seed) {
  std::vector<std::uint8_t> data(format.total_size());
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return data;
}

// Elements are row-major, so tile (5, 3) of a 30-wide grid sets element 3 * 30 + 5 = 95. Nothing
// checks the coordinates: the caller must keep x below wide and y below high.
FrameDiff diff_of(std::uint32_t wide, std::uint32_t high, std::vector<std::pair<std::uint32_t, std::uint32_t>> dirty) {
  FrameDiff diff = FrameDiff::new_from_tile_dimensions(wide, high);
  for (auto [x, y] : dirty) diff.elements[std::size_t{y} * wide + x] = 1;
  return diff;
}

// What one frame id brought out, in arrival order.
struct FrameOut {
  // Kept in arrival order with repeats, so comparing the whole vector also catches a wrong order
  // or a tile sent twice.
  std::vector<std::pair<std::uint8_t, std::uint8_t>> tiles;  // (x, y)
  std::size_t h264_segments = 0;
  std::size_t markers = 0;
};

struct Rig {
  // The parameter is a copy: changing the caller's builder afterwards has no effect on this
  // encoder. The receiver is cloned at once, before a test can submit anything.
  explicit Rig(EncoderBuilder builder) : encoder(builder.build()), rx(encoder->outbound_queue_rx_clone()) {}

  // Reads until `frames` render markers (two items each) have come, grouped by frame id in the
  // order the ids first appeared.
  std::vector<std::pair<std::uint32_t, FrameOut>> until_markers(std::size_t frames) {
    std::vector<std::pair<std::uint32_t, FrameOut>> seen;
    // Finds the entry for an id or appends one. The reference points into `seen` and the next
    // append may move it, so callers use it at once and don't keep it.
    auto slot = [&](std::uint32_t id) -> FrameOut& {
      for (auto& [fid, f] : seen)
        if (fid == id) return f;
      return seen.emplace_back(id, FrameOut{}).second;
    };
    // Counts across all frames, including a marker that comes before any tile or segment and so
    // belongs to no entry.
    std::size_t markers = 0;
    while (markers < 2 * frames) {
      // The ten seconds apply to each item, not to the whole read, so a slow but steady stream
      // doesn't fail. On a timeout the failure is recorded and what has come so far is returned,
      // which lets the caller's own checks show what is missing.
      auto item = rx.recv_timeout(10s);
      if (!item) {
        ADD_FAILURE() << "output stopped after " << markers << " marker segments";
        break;
      }
      // Item kinds not named in this chain are taken off the queue and ignored.
      if (auto* t = std::get_if<out::Tile>(&*item)) {
        const auto header = t->tile.decompress_header();
        // A frame gets an entry only through a tile or a segment. A frame that sent neither is
        // absent from the result, and its markers would be counted for the entry before it.
        slot(t->frame_id).tiles.emplace_back(header->x, header->y);
      } else if (auto* s = std::get_if<out::H264Segment>(&*item)) {
        ++slot(s->frame_id).h264_segments;
      } else if (std::holds_alternative<out::RenderFrame>(*item)) {
        ++markers;
        // The marker's own id is 0; it is counted for the frame it completes, the last seen.
        if (!seen.empty()) ++seen.back().second.markers;
      }
    }
    return seen;
  }

  // Optional so that a test can destroy the encoder while `rx` stays open. It must be declared
  // before `rx`, whose initializer calls into it.
  std::optional<Encoder> encoder;
  encoder_inner::OutboundReceiver rx;
};

// Without a script of its own a test still gets a scripted session object, so no encoder here
// reaches the real VideoToolbox. Pass `sessions` to choose the outputs or to look at the record
// afterwards.
EncoderBuilder builder(FrameFormat format, std::shared_ptr<vt::ScriptedCompressionSessions> sessions = nullptr) {
  EncoderBuilder b(format);
  b.platform.sessions = sessions ? sessions : std::make_shared<vt::ScriptedCompressionSessions>();
  return b;
}

// Pins the values other tests rely on when they leave an option alone, such as non-blocking
// submission and H.264 being wanted alongside tiles.
TEST(EncoderConfig, BuilderDefaults) {
  const EncoderConfig config = EncoderBuilder(FrameFormat::bgra(64, 64, false)).config();
  EXPECT_FALSE(config.blocking);
  EXPECT_TRUE(config.drop_frames_when_busy);
  EXPECT_TRUE(std::holds_alternative<Raster>(config.load_style));
  EXPECT_EQ(config.required_codec_config, RequiredCodecConfig::TileAndH264);
  ASSERT_TRUE(std::holds_alternative<scheduler_type::Network>(config.scheduler));
  EXPECT_EQ(std::get<scheduler_type::Network>(config.scheduler).bytes_per_second->load(),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(config.initial_frame_id, 0u);
  EXPECT_EQ(config.debug_overlay.flags, 0u);
}

TEST(Encoder, TileAndH264FramesComeOutWholeInIdOrderFromTheConfiguredFirstId) {
  vt::ScriptedCompressionSessions::Script script;
  // One scripted output for each of the ten frames submitted below.
  for (int i = 0; i < 10; ++i) script.outputs.push_back(key_frame());
  auto sessions = std::make_shared<vt::ScriptedCompressionSessions>(script);
  const FrameFormat format = FrameFormat::bgra(256, 64, false);  // 4 × 1 tiles
  EncoderBuilder b = builder(format, sessions);
  // Every tile downscaled, H.264 for the left half only: tiles 0 and 1 by H.264, 2 and 3 as tiles.
  b.set_static_scheduling(FusedQuality::High2x);
  b.debug_overlay_flags = tiles::debug_tile_util::DebugOverlayConfig::kFrameIds |
                          tiles::debug_tile_util::DebugOverlayConfig::kH264LeftHalf;
  b.initial_frame_id = 41;
  // Ten frames are submitted without reading in between. A non-blocking encoder could drop some of
  // them as busy, and the run of ids would then be short.
  b.blocking = true;
  Rig rig(b);
  // The query gives the id the next frame will get, not the last one used: 41 is configured, so
  // the first frame is 42.
  EXPECT_EQ(rig.encoder->current_frame_id(), 42u);
  // The loop index is the seed, so each frame differs from the one before in every byte.
  for (std::uint8_t i = 0; i < 10; ++i) {
    const auto data = pixels(format, i);
    ASSERT_TRUE(rig.encoder->submit_frame(data, format, std::nullopt, std::nullopt).has_value());
  }
  const auto frames = rig.until_markers(10);
  ASSERT_EQ(frames.size(), 10u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].first, 42u + i);
    // Tiles 0 and 1 must be absent here: they travel in the H.264 segments checked next.
    EXPECT_EQ(frames[i].second.tiles, (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{2, 0}, {3, 0}}));
    EXPECT_GT(frames[i].second.h264_segments, 0u);
    EXPECT_EQ(frames[i].second.markers, 2u);
  }
  // Ten frames took ids 42 to 51, which leaves 52 as the next.
  EXPECT_EQ(rig.encoder->current_frame_id(), 52u);
}

// The first frame mixes H.264 and plain tiles. When its H.264 half is dropped, the finished tiles
// can't go out either and must return to the pending diff, or the viewer would never get them.
TEST(Encoder, TilesTheAggregatorCouldNotShipAreOwedToTheNextFrame) {
  vt::ScriptedCompressionSessions::Script script;
  script.outputs.push_back({0, 2, std::nullopt});  // the H.264 encoder drops the first frame
  script.outputs.push_back(key_frame());
  auto sessions = std::make_shared<vt::ScriptedCompressionSessions>(script);
  const FrameFormat format = FrameFormat::bgra(256, 64, false);
  EncoderBuilder b = builder(format, sessions);
  b.set_static_scheduling(FusedQuality::High2x);
  b.debug_overlay_flags = tiles::debug_tile_util::DebugOverlayConfig::kH264LeftHalf;
  b.blocking = true;
  Rig rig(b);
  const auto data = pixels(format, 1);
  ASSERT_TRUE(rig.encoder->submit_frame(data, format, std::nullopt, std::nullopt).has_value());
  // Only the right half is owed as tiles; tiles 0 and 1 were to go by H.264 and must not appear in
  // the pending diff.
  const FrameDiff owed = diff_of(4, 1, {{2, 0}, {3, 0}});
  bool arrived = false;
  // The hand-back may come after submit_frame has returned, so the diff is polled, with at least
  // five seconds of sleep before giving up. Pulsing earlier could encode a frame without the owed
  // tiles.
  for (int i = 0; i < 5000 && !arrived; ++i) {
    const auto pending = rig.encoder->pending_diff();
    arrived = pending && pending->elements == owed.elements;
    if (!arrived) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(arrived) << "the dropped frame's tiles were not handed back";
  // Sends what is owed without new pixels from the caller.
  rig.encoder->analysis_pulse();
  const auto frames = rig.until_markers(1);
  // A single entry also shows that the dropped frame let no tile or segment into the queue, since
  // either would have made a second one.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].second.tiles, (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{2, 0}, {3, 0}}));
}

// Both cases must end in the same state, whether H.264 was never wanted or its session could not
// be created. The second leaves the codec config unset, so the default of tiles and H.264 applies
// until the failed start lowers it to tiles only.
TEST(Encoder, TileOnlyStartsNoH264EncoderAndAFailedStartRunsTileOnly) {
  struct Case {
    const char* name;
    std::optional<RequiredCodecConfig> config;
    vt::OSStatus create_status;
    std::size_t error_logs;
  };
  const Case cases[] = {
      {"tile only", RequiredCodecConfig::TileOnly, 0, 0},
      {"H.264 does not start", std::nullopt, -12908, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sessions = std::make_shared<vt::ScriptedCompressionSessions>(
        vt::ScriptedCompressionSessions::Script{.create_status = c.create_status});
    const FrameFormat format = FrameFormat::bgra(128, 64, false);
    EncoderBuilder b = builder(format, sessions);
    b.required_codec_config = c.config;
    b.set_static_scheduling(FusedQuality::High2x);  // downscaled tiles, which would wait for H.264
    b.blocking = true;
    // The capture has to begin before Rig, because the error is logged while the encoder is being
    // built.
    log::ScopedCapture logs(log::Level::Error);
    Rig rig(b);
    EXPECT_FALSE(rig.encoder->has_video_encoder());
    EXPECT_EQ(rig.encoder->config().required_codec_config, RequiredCodecConfig::TileOnly);
    std::size_t init_errors = 0;
    // Adds one for each record with this prefix, so a repeated error would show as 2 rather than
    // pass.
    for (const auto& r : logs.records()) init_errors += r.message.starts_with("video encoder initialization returned: ");
    EXPECT_EQ(init_errors, c.error_logs);
    rig.encoder->notify_lost_frame();  // nothing to ask
    const auto data = pixels(format, 1);
    ASSERT_TRUE(rig.encoder->submit_frame(data, format, std::nullopt, std::nullopt).has_value());
    const auto frames = rig.until_markers(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].second.tiles.size(), 2u) << "the frame completes without H.264";
    EXPECT_EQ(sessions->record().frames.size(), 0u);
  }
}

// Four tiles, all at a downscaled quality, with both codecs at their default: nothing is left to
// send as a tile, and the four must share one compression request.
TEST(Encoder, AnAllDownscaledFrameIsOneH264OnlyRequest) {
  vt::ScriptedCompressionSessions::Script script;
  script.outputs.push_back(key_frame());
  auto sessions = std::make_shared<vt::ScriptedCompressionSessions>(script);
  const FrameFormat format = FrameFormat::bgra(128, 128, false);
  EncoderBuilder b = builder(format, sessions);
  b.set_static_scheduling(FusedQuality::Medium2x);
  Rig rig(b);
  // Read before submitting, because the submission moves the counter on.
  const std::uint32_t id = rig.encoder->current_frame_id();
  const auto data = pixels(format, 3);
  ASSERT_TRUE(rig.encoder->submit_frame(data, format, std::nullopt, std::nullopt).has_value());
  const auto frames = rig.until_markers(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].first, id);
  EXPECT_TRUE(frames[0].second.tiles.empty());
  EXPECT_GT(frames[0].second.h264_segments, 0u);
  EXPECT_EQ(sessions->record().frames.size(), 1u);
}

TEST(Encoder, ABusyCompressorDropsTheFrameAndItsTilesComeWithTheNext) {
  // A 1080p frame overflows the outbound queue (25 per processor) while nobody reads it, so the
  // compressor stays busy with it.
  const FrameFormat format = FrameFormat::bgra(1920, 1080, false);
  EncoderBuilder b = builder(format);
  b.required_codec_config = RequiredCodecConfig::TileOnly;
  b.set_static_scheduling(FusedQuality::High);
  Rig rig(b);
  const std::uint32_t first = rig.encoder->current_frame_id();
  const auto data = pixels(format, 5);
  ASSERT_TRUE(rig.encoder->submit_frame(data, format, std::nullopt, std::nullopt).has_value());
  // submit_frame may return before the compressor has taken the frame up. Without this wait the
  // second submission could be accepted instead of dropped.
  for (int i = 0; i < 5000 && !rig.encoder->is_busy(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(rig.encoder->is_busy());

  // The dirty tile (5, 3) is reported only in this dropped submission, so its appearance in the
  // later frame proves that the encoder kept it.
  const auto dropped = rig.encoder->submit_frame(data, format, diff_of(30, 17, {{5, 3}}), std::nullopt);
  ASSERT_FALSE(dropped.has_value());
  EXPECT_TRUE(std::holds_alternative<encoder_error::DroppedFrame>(dropped.error()));
  EXPECT_EQ(rig.encoder->current_frame_id(), first + 1) << "a dropped frame keeps the id";

  // Reading the queue is what lets the blocked compressor finish the first frame.
  const auto whole = rig.until_markers(1);
  ASSERT_EQ(whole.size(), 1u);
  // 1920 / 64 = 30 columns and 1080 / 64 = 16.875, rounded up to 17 rows: 30 * 17 = 510 tiles.
  EXPECT_EQ(whole[0].second.tiles.size(), 510u);
  // The markers can be read before the compressor stops being busy, and a submission in that gap
  // would be dropped too.
  for (int i = 0; i < 5000 && rig.encoder->is_busy(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(rig.encoder->submit_frame(data, format, diff_of(30, 17, {{1, 2}}), std::nullopt).has_value());
  const auto next = rig.until_markers(1);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].first, first + 1);
  // The kept tile is merged with the new one and the result comes in row order: (1, 2) is element
  // 61 and (5, 3) is element 95, whichever was reported first.
  EXPECT_EQ(next[0].second.tiles, (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{1, 2}, {5, 3}}));
}

TEST(Encoder, LostTilesGoOutWithTheNextPulseAndABlockingEncoderNeverDrops) {
  const FrameFormat format = FrameFormat::bgra(256, 128, false);  // 4 × 2 tiles
  EncoderBuilder b = builder(format);
  b.required_codec_config = RequiredCodecConfig::TileOnly;
  b.set_static_scheduling(FusedQuality::High);
  b.blocking = true;
  Rig rig(b);
  const auto data = pixels(format, 9);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(rig.encoder->submit_frame(data, format, diff_of(4, 2, {{0, 0}}), std::nullopt).has_value());
  // All three frames must be read off here, or the next read would return one of them instead of
  // the pulse's frame.
  EXPECT_EQ(rig.until_markers(3).size(), 3u);

  // Bits 16–23 (the quality) do not matter; ids beyond the grid are ignored.
  const std::uint32_t lost[] = {0x030201, 0x0907};
  rig.encoder->notify_lost_tiles(lost);
  rig.encoder->analysis_pulse();
  const auto frames = rig.until_markers(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].second.tiles, (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{2, 1}}));

  // A pulse with nothing owed and nothing to refine encodes nothing and keeps the id.
  const std::uint32_t id = rig.encoder->current_frame_id();
  rig.encoder->analysis_pulse();
  EXPECT_EQ(rig.encoder->current_frame_id(), id);
}

TEST(Encoder, AResizeEncodesTheWholeNewSizeAndTracesIt) {
  const FrameFormat format = FrameFormat::bgra(128, 64, false);
  EncoderBuilder b = builder(format);
  b.required_codec_config = RequiredCodecConfig::TileOnly;
  b.set_static_scheduling(FusedQuality::High);
  b.blocking = true;
  Rig rig(b);
  const FrameFormat bigger = FrameFormat::bgra(192, 128, false);
  log::ScopedCapture logs(log::Level::Info);
  rig.encoder->update_frame_size(bigger);
  EXPECT_TRUE(rig.encoder->check_frame_format(bigger).has_value());
  // The old size must be refused from the moment of the update, before any frame of the new size
  // has been submitted.
  EXPECT_FALSE(rig.encoder->check_frame_format(format).has_value());
  // The trace lines below must carry this same id, so the resize itself may not use one up.
  const std::uint32_t id = rig.encoder->current_frame_id();
  const auto data = pixels(bigger, 2);
  // Only one tile is marked dirty, yet 3 × 2 = 6 must come: the pixels of the old size are no use
  // as a base, so the diff is overridden.
  ASSERT_TRUE(rig.encoder->submit_frame(data, bigger, diff_of(3, 2, {{0, 0}}), std::nullopt).has_value());
  const auto frames = rig.until_markers(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].second.tiles.size(), 6u);
  EXPECT_EQ(logs.count(fmt::format("[FRAME_TRACE] update_frame_size frame_id={} format={} force_full_frame_next=true", id,
                                   bigger.to_string())),
            1u);
  EXPECT_EQ(logs.count(fmt::format("[FRAME_TRACE] inner_diff frame_id={} forcing full frame (all tiles dirty)", id)), 1u);
}

TEST(Encoder, IllFormedSubRectanglesAreRefused) {
  const FrameFormat format = FrameFormat::bgra(128, 128, false);
  EncoderBuilder b = builder(format);
  b.required_codec_config = RequiredCodecConfig::TileOnly;
  Rig rig(b);
  struct Case {
    const char* name;
    frame::TileRect rect;
    std::size_t bytes;
    std::uint64_t source_bytes_per_row;
  };
  // The first two rectangles start 64 pixels in, and 64 + 65 = 129 passes the 128-pixel edge by
  // one. Their byte counts fit exactly, so position alone is wrong. The fourth needs 63 * 256 +
  // 256 = 16384 bytes and gets 16383. The last has bytes to spare, but a 64-pixel row takes 256
  // bytes and the stride is only 128.
  const Case cases[] = {
      {"past the right edge", {1, 0, 65, 10}, 65 * 4 * 10, 65 * 4},
      {"past the bottom edge", {0, 1, 10, 65}, 10 * 4 * 65, 10 * 4},
      {"tile outside the frame", {2, 0, 1, 1}, 4, 4},
      {"data one byte short", {0, 0, 64, 64}, 63 * 256 + 255, 256},
      {"rows shorter than the rectangle", {0, 0, 64, 2}, 4096, 128},
  };
  const std::uint32_t id = rig.encoder->current_frame_id();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> data(c.bytes);
    const FrameFormat source{128, 128, 4, c.source_bytes_per_row, false};
    const auto result = rig.encoder->submit_frame_from_subrect(data, source, c.rect, std::nullopt, std::nullopt);
    ASSERT_FALSE(result.has_value());
    // The error must repeat the length and the format exactly as passed in.
    EXPECT_EQ(result.error(), (EncoderError{encoder_error::IllFormedFrameData{c.bytes, source}}));
  }
  // Checked after the loop, so it covers all the refusals together.
  EXPECT_EQ(rig.encoder->current_frame_id(), id);
}

// A submission that says when it is released.
class FakeSubmission final : public sorvik_image::FrameSubmission {
 public:
  // The default rectangle starts at tile (1, 1), pixel (64, 64), and its 36 × 6 pixels end at
  // (100, 70), exactly the corner of the target size below.
  FakeSubmission(std::shared_ptr<int> releases, std::vector<std::uint8_t> bytes,
                 sorvik_image::SubmittedRect rect = {1, 1, 36, 6})
      : releases_(std::move(releases)), bytes_(std::move(bytes)), rect_(rect) {}
  // Moving empties the source's shared_ptr, so the destructor of a moved-from object counts
  // nothing and one submission is counted once however often it is moved.
  FakeSubmission(FakeSubmission&& other) noexcept = default;
  ~FakeSubmission() override {
    if (releases_) ++*releases_;
  }
  std::vector<std::uint32_t> frame_tiles() const override { return {0, 0, 0, 1}; }
  sorvik_image::PaddedPixelsBuffer<sorvik_image::Bgra8Format> data() const override {
    return {bytes_, 36, 6, 512};
  }
  std::uint64_t target_width() const override { return 100; }
  std::uint64_t target_height() const override { return 70; }
  std::uint64_t bytes_per_pixel() const override { return 4; }
  std::uint64_t bytes_per_row() const override { return 512; }
  sorvik_image::SubmittedRect dirty_rect() const override { return rect_; }

 private:
  std::shared_ptr<int> releases_;
  std::vector<std::uint8_t> bytes_;
  sorvik_image::SubmittedRect rect_;
};

TEST(Encoder, ASubmittedUpdateIsReleasedWhateverTheResult) {
  const FrameFormat format = FrameFormat::bgra(100, 70, false);
  EncoderBuilder b = builder(format);
  b.required_codec_config = RequiredCodecConfig::TileOnly;
  b.set_static_scheduling(FusedQuality::High);
  b.blocking = true;
  Rig rig(b);
  // The first frame is sent and read beforehand so that the update's tile is the only thing the
  // later read can find.
  ASSERT_TRUE(rig.encoder->submit_frame(pixels(format, 0), format, std::nullopt, std::nullopt).has_value());
  (void)rig.until_markers(1);
  auto releases = std::make_shared<int>(0);
  {
    // Five full rows of 512 bytes plus a last row of 36 * 4 = 144 without padding, the least that
    // six rows need.
    std::vector<std::uint8_t> bytes(5 * 512 + 36 * 4, 0xAB);
    FakeSubmission update(releases, bytes);
    ASSERT_TRUE(rig.encoder->submit(std::move(update)).has_value());
    // `update` is still in scope here, so the count can only come from the object it was moved
    // into.
    EXPECT_EQ(*releases, 1) << "released by the submission, not by its caller's scope";
  }
  const auto frames = rig.until_markers(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].second.tiles, (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{1, 1}}));
  {
    // Its rectangle starts in a tile column the frame does not have.
    FakeSubmission outside(releases, std::vector<std::uint8_t>(5 * 512 + 36 * 4), {2, 1, 36, 6});
    // The total of 2 below covers both halves: the refused submission was released once, and the
    // moved-from `update` added nothing when its scope closed.
    const auto refused = rig.encoder->submit(std::move(outside));
    EXPECT_FALSE(refused.has_value());
    EXPECT_EQ(*releases, 2);
  }
}

TEST(Encoder, FrameIdsSkipZeroWhenTheyWrap) {
  EXPECT_EQ(encoder_inner::next_frame_id(0xFFFFFFFFu), 1u);
  EXPECT_EQ(encoder_inner::next_frame_id(7), 8u);
  const FrameFormat format = FrameFormat::bgra(64, 64, false);
  EncoderBuilder b = builder(format);
  b.required_codec_config = RequiredCodecConfig::TileOnly;
  b.blocking = true;
  b.debug_overlay_flags = tiles::debug_tile_util::DebugOverlayConfig::kFrameIds;
  b.initial_frame_id = 0xFFFFFFFEu;  // primes with it; the first frame is the last id before the wrap
  Rig rig(b);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(rig.encoder->submit_frame(pixels(format, 0), format, std::nullopt, std::nullopt).has_value());
  // The two frames took 0xFFFFFFFF and 1, so 2 is next; counting through zero would have left 1
  // here.
  EXPECT_EQ(rig.encoder->current_frame_id(), 2u);
  const auto frames = rig.until_markers(2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].first, 0xFFFFFFFFu);
  EXPECT_EQ(frames[1].first, 1u) << "the aggregator waits for the same id the encoder gave";
}

TEST(Encoder, DropDrainsTheQueueWithItsLines) {
  const FrameFormat format = FrameFormat::bgra(64, 64, false);
  EncoderBuilder b = builder(format);
  b.required_codec_config = RequiredCodecConfig::TileOnly;
  // Shared by both hooks, so receiving moves the same clock that the encoder reads to time the
  // drain. No real time needs to pass.
  auto clock = std::make_shared<std::chrono::steady_clock::time_point>();
  auto answers = std::make_shared<int>(0);
  b.platform.now = [clock] { return *clock; };
  // Two calls deliver an item after 125 ms each. The third adds 125 ms and then timeout - 125 ms,
  // so it costs exactly the timeout it was given. The expected 350 ms is 125 + 125 + 100, which
  // pins that last wait at 100 ms.
  b.platform.drain_recv = [clock, answers](const encoder_inner::OutboundReceiver&, std::chrono::nanoseconds timeout)
      -> std::expected<EncoderOutboundQueueData, sorvik_utils::channel::RecvTimeoutError> {
    *clock += 125ms;
    if ((*answers)++ < 2) return EncoderOutboundQueueData{out::DroppedFrame{}};
    *clock += timeout - 125ms;
    return std::unexpected(sorvik_utils::channel::RecvTimeoutError::Timeout);
  };
  // Not a Rig, since nothing reads the queue here; the optional lets reset() run the destructor at
  // a chosen moment, after the capture has begun.
  std::optional<Encoder> encoder(b.build());
  EXPECT_EQ(encoder->to_string(),
            fmt::format("Encoder {} Load style? Raster Blocking? false Drop frames when busy? true", format.to_string()));
  log::advance_rate_limit_clock(std::chrono::seconds(11));  // the last line is rate-limited
  log::ScopedCapture logs(log::Level::Debug);
  encoder.reset();
  std::vector<std::string> lines;
  for (const auto& r : logs.records()) {
    // Without the count of earlier encoders' lines left out.
    if (r.target == "sorvik_codec::encoder::encoder_inner") lines.push_back(r.message.substr(0, r.message.find(" (")));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Draining frame aggregator producer channel",
                                             "Drain timed out: timed out waiting on receive operation",
                                             "Finished draining 2 items in 350ms"}));
  EXPECT_EQ(encoder_inner::duration_debug(1500ms), "1.5s");
  EXPECT_EQ(encoder_inner::duration_debug(12us), "12µs");
  // Trailing zeros go: 100250 µs prints as 100.25ms, not 100.250ms.
  EXPECT_EQ(encoder_inner::duration_debug(100250us), "100.25ms");
}

// Runs loss reports and id queries against 200 submissions at once. Results are ignored because
// this non-blocking encoder may drop frames; the test passes if the threads run and shut down in
// order.
TEST(Encoder, LossReportsAndTheIdQueryMayComeFromOtherThreadsDuringSubmissions) {
  const FrameFormat format = FrameFormat::bgra(256, 128, false);
  EncoderBuilder b = builder(format);
  b.required_codec_config = RequiredCodecConfig::TileOnly;
  Rig rig(b);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    // Ends on the first item after `done`, on a closed queue or after five silent seconds, so the
    // join below can't wait forever.
    while (rig.rx.recv_timeout(5s)) {
      if (done) break;
    }
  });
  std::thread reporter([&] {
    // Tiles (1, 0) and (3, 1), both inside the 4 × 2 grid, so the reports really mark something.
    const std::uint32_t ids[] = {0x0100, 0x0301};
    while (!done) {
      rig.encoder->notify_lost_tiles(ids);
      (void)rig.encoder->current_frame_id();
    }
  });
  const auto data = pixels(format, 4);
  for (int i = 0; i < 200; ++i) (void)rig.encoder->submit_frame(data, format, diff_of(4, 2, {{0, 1}}), std::nullopt);
  done = true;
  // The reporter calls into the encoder and must be joined before the reset destroys it. The
  // reader uses only `rx` and is joined last, so that the encoder's end can wake it if it is
  // waiting on an empty queue.
  reporter.join();
  rig.encoder.reset();
  reader.join();
}

}  // namespace
}  // namespace sorvik_codec::encoder
