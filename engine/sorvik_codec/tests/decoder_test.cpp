// The receiving engine: render markers and their ids, stale frames, which tiles an H.264 picture
// pastes and on how many workers, format changes, the row copy out, the legacy callback order,
// decode errors and time-outs on the scripted sessions, and real pictures through libavcodec.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "apple_api/test_support/test_pattern.h"
#include "apple_api/video_toolbox/compression.h"
#include "platform/videotoolbox/libavcodec_compression_sessions.h"
#include "platform/videotoolbox/libavcodec_decompression_sessions.h"
#include "platform/videotoolbox/scripted_decompression_sessions.h"
#include "sorvik_codec/decoder/decoder.h"
#include "sorvik_codec/tests/qtables_support.h"
#include "sorvik_codec/tiles/tile.h"
#include "sorvik_utils/log.h"

namespace sorvik_codec::decoder {
namespace {

using apple_api::test_support::bgra_psnr;

namespace vt = platform::videotoolbox;
namespace log = sorvik_utils::log;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using frame::FrameFormat;
using h264::H264EncodedFrame;
using h264::H264EncodedFrameBytesSegment;
using h264::TileBitmap;
using tiles::compressed_tile::CompressedTile;
using tiles::debug_tile_util::DebugOverlayConfig;

constexpr std::string_view kTarget = "sorvik_codec::decoder";
// What the scripted sessions need to open a session: parameter sets and an IDR slice.
const Bytes kParameterSetsAndIdr = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e, 0xab, 0, 0, 0, 1, 0x68, 0xce, 0x38, 0x80,
                                    0, 0, 0, 1, 0x65, 0x88, 0x84};

using test::inverse_tables;

// The wire segments of one H.264 frame.
std::vector<H264EncodedFrameBytesSegment> segments_of(std::uint32_t frame_id, std::optional<TileBitmap> bitmap,
                                                      Bytes data) {
  // into_segments consumes the frame, and each piece is then turned into the wire form that
  // process_h264_segment takes.
  H264EncodedFrame frame{std::move(data), std::move(bitmap), h264::kChunkSize, frame_id};
  auto segments = std::move(frame).into_segments();
  EXPECT_TRUE(segments.has_value());
  std::vector<H264EncodedFrameBytesSegment> out;
  for (const auto& s : *segments) out.push_back(H264EncodedFrameBytesSegment::from(s));
  return out;
}

// Feeds the segments in order and returns the result of the last one, the segment that completes
// the frame and so triggers its decoding or rendering.
Decoder::SegmentResult push_frame(Decoder& decoder, std::vector<H264EncodedFrameBytesSegment> segments) {
  Decoder::SegmentResult last;
  for (auto& s : segments) last = decoder.process_h264_segment(std::move(s));
  return last;
}

// A render marker is a frame with id 0 whose bitmap storage holds the id to render in place of
// tile bits. All storage bytes go in, so {0, 0, 0, 5} becomes a bitmap of 32 bits that asks for
// frame 5.
std::vector<H264EncodedFrameBytesSegment> marker(std::vector<std::uint8_t> storage) {
  const std::size_t bits = storage.size() * 8;
  return segments_of(0, TileBitmap::from_storage(storage, bits), Bytes{0});
}
// Writes the id with its highest byte first: 1002 becomes 0, 0, 3, 234.
std::vector<H264EncodedFrameBytesSegment> marker_for(std::uint32_t id) {
  return marker({static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16),
                 static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)});
}

TileBitmap bitmap_of(std::size_t bits, const std::vector<std::size_t>& set) {
  TileBitmap b(bits);
  for (auto i : set) b.set(i, true);
  return b;
}

// Counts records by target and level as well as text, so errors logged by other components do not
// disturb the expected numbers.
std::size_t errors_containing(const log::ScopedCapture& capture, std::string_view text) {
  std::size_t n = 0;
  for (const auto& r : capture.records()) {
    if (r.target == kTarget && r.level == log::Level::Error && r.message.find(text) != std::string::npos) ++n;
  }
  return n;
}

// sessions is declared before decoder because members are built in that order and destroyed in
// reverse, so it outlives the decoder that uses it. The callback holds the address of this object,
// so a Fixture has to stay where it was built.
struct Fixture {
  explicit Fixture(FrameFormat format = FrameFormat::bgra(1920, 1080, true), bool multi_codec = true,
                   DecoderSettings settings = {})
      : decoder(format, inverse_tables(), std::nullopt, multi_codec, sessions, settings) {
    decoder.set_callback([this](Decoder&, void* user) { callbacks.push_back(user); }, &user_data);
  }
  vt::ScriptedDecompressionSessions sessions;
  Decoder decoder;
  int user_data = 0;
  std::vector<void*> callbacks;
};

// Plays the decoding thread: once `sample` has been submitted, answers it with `status` and the
// picture.
std::thread answer(const vt::ScriptedDecompressionSessions& sessions, std::uint64_t sample, vt::OSStatus status,
                   std::optional<vt::PixelBuffer> image) {
  return std::thread([&sessions, sample, status, image = std::move(image)]() mutable {
    while (sessions.record().samples.size() <= sample) std::this_thread::sleep_for(1ms);
    const auto session = sessions.record().samples[sample].session;
    sessions.output(session)(status, std::move(image), sample);
  });
}

vt::PixelBuffer picture(std::uint64_t width, std::uint64_t height) {
  vt::PixelBuffer image{width, height, width * 4, Bytes(width * 4 * height)};
  // The values run from 1 to 251 and are never 0, so a pasted byte can be told from the black of a
  // fresh frame buffer. 251 does not divide the row length used here, so neighbouring rows differ.
  for (std::size_t i = 0; i < image.storage.size(); ++i) image.storage[i] = static_cast<std::uint8_t>(1 + i % 251);
  return image;
}

TEST(Decoder, NewDecoderStartsIdleWithItsPoolAndNoIds) {
  // The capture must exist before the decoder, because the line checked below is logged during
  // construction.
  log::ScopedCapture capture(log::Level::Debug);
  vt::ScriptedDecompressionSessions sessions;
  const auto format = FrameFormat::bgra(1920, 1080, true);
  Decoder decoder(format, inverse_tables(), DebugOverlayConfig{5}, false, sessions);
  EXPECT_EQ(decoder.image_buffer().size(), format.total_size());
  EXPECT_TRUE(std::all_of(decoder.image_buffer().begin(), decoder.image_buffer().end(), [](auto b) { return b == 0; }));
  EXPECT_EQ(decoder.mode(), tiles::tile_processor::TileProcessorMode::SingleCodecLegacy);
  EXPECT_TRUE(decoder.segment_state().is_idle());
  EXPECT_TRUE(decoder.has_h264_decoder());
  EXPECT_EQ(decoder.last_rendered_frame_id(), 0u);
  EXPECT_EQ(decoder.starting_frame_id(), 0u);
  EXPECT_EQ(decoder.debug_overlay_config().flags, 5);
  EXPECT_GE(decoder.num_threads(), 1u);
  // The number of threads is read back from the decoder, as it need not be the same on each
  // machine.
  EXPECT_EQ(capture.count("Created encoder with mode: SingleCodecLegacy, thread pool: " +
                          std::to_string(decoder.num_threads()) + ", frame format: " + format.debug() +
                          ", debug overlay: Some(DebugOverlayConfig { flags: 5 })"),
            1u);
}

TEST(Decoder, RenderMarkersAnnounceOnlyNewerFrames) {
  // error is a part of the expected message; an empty one means that the log is not checked.
  struct Case {
    std::string name;
    std::uint32_t last_rendered;
    std::vector<std::uint8_t> storage;
    std::size_t callbacks;
    std::uint32_t last_after;
    std::string error;
  };
  // An id has to be strictly greater than the last rendered one: 5 after 4 calls back, 5 after 5
  // does not. The id is read from the first four storage bytes, so 01 02 03 04 FF gives
  // 0x01020304, and two bytes are too few.
  const std::vector<Case> cases = {
      {"newer", 4, {0, 0, 0, 5}, 1, 5, ""},
      {"same id", 5, {0, 0, 0, 5}, 0, 5,
       "Render proxy message requesting to render frame 5 is too old compared to the last rendered frame id: 5 "
       "\u2013 skipping frame"},
      {"older", 9, {0, 0, 0, 5}, 0, 9, "too old"},
      {"big-endian id, bytes past the fourth ignored", 0, {0x01, 0x02, 0x03, 0x04, 0xFF}, 1, 0x01020304, ""},
      {"under four bitmap bytes", 0, {0, 5}, 0, 0, "carries no frame id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // With flags 4 an update also sets the last rendered id to the given starting id, which is how
    // each case gets its start value. The capture begins afterwards, so lines from the update are
    // not in it.
    f.decoder.update_frame_format(f.decoder.frame_format(), c.last_rendered, DebugOverlayConfig{4});
    log::ScopedCapture capture;
    EXPECT_TRUE(push_frame(f.decoder, marker(c.storage)));
    EXPECT_EQ(f.callbacks.size(), c.callbacks);
    for (auto* user : f.callbacks) EXPECT_EQ(user, &f.user_data);
    EXPECT_EQ(f.decoder.rendered_frames(), c.callbacks);
    EXPECT_EQ(f.decoder.last_rendered_frame_id(), c.last_after);
    if (!c.error.empty()) {
      EXPECT_EQ(errors_containing(capture, c.error), 1u);
    }
    EXPECT_TRUE(f.decoder.segment_state().is_idle());
    // A marker carries no picture, so nothing may reach the decompression session.
    EXPECT_TRUE(f.sessions.record().samples.empty());
  }
}

TEST(Decoder, TheSameMarkerTwiceCallsBackOnce) {
  Fixture f;
  f.decoder.update_frame_format(f.decoder.frame_format(), 4, DebugOverlayConfig{4});
  EXPECT_TRUE(push_frame(f.decoder, marker_for(5)));
  // The capture starts between the two markers, so the one error must come from the second: the
  // first has raised the last rendered id from 4 to 5.
  log::ScopedCapture capture;
  EXPECT_TRUE(push_frame(f.decoder, marker_for(5)));
  EXPECT_EQ(f.callbacks.size(), 1u);
  EXPECT_EQ(f.decoder.rendered_frames(), 1u);
  EXPECT_EQ(errors_containing(capture, "too old"), 1u);
}

TEST(Decoder, FramesBelowTheStartingIdAreDroppedSilently) {
  Fixture f;
  f.decoder.update_frame_format(f.decoder.frame_format(), 10, DebugOverlayConfig{});
  log::ScopedCapture capture;
  // Frame 7 is below the starting id 10. No answering thread is needed, since the frame is dropped
  // before anything is submitted. 510 bits is one per tile of 64x64 pixels: 30 columns by 17 rows,
  // the last row being partial.
  EXPECT_TRUE(push_frame(f.decoder, segments_of(7, bitmap_of(510, {0}), kParameterSetsAndIdr)));
  EXPECT_TRUE(f.sessions.record().samples.empty());
  EXPECT_TRUE(capture.records().empty());
  EXPECT_TRUE(f.decoder.segment_state().is_idle());
}

TEST(Decoder, BitmapBitsNameTilesOfThePicturesGrid) {
  struct Case {
    std::string name;
    FrameFormat picture;
    std::size_t bits;
    std::vector<std::size_t> set;
    std::vector<TilePosition> tiles;
  };
  const auto hd = FrameFormat::bgra(1920, 1080, false);
  // A bit's index is y * 30 + x: 31 is (1, 1), 40 is (10, 1) and 509 is (29, 16), the last tile.
  // Bits 510 and 519 lie past the grid and are dropped, and the tiles come out in rising bit order
  // however they were set. A width of 0 gives a grid with no columns and must yield an empty list.
  const std::vector<Case> cases = {
      {"bit 31 on a 30-wide grid", hd, 510, {31}, {{1, 1}}},
      {"last cell and beyond", hd, 520, {509, 510, 519}, {{29, 16}}},
      {"bitmap order kept", hd, 64, {40, 0, 2}, {{0, 0}, {2, 0}, {10, 1}}},
      {"no grid", FrameFormat::bgra(0, 1080, false), 8, {0, 1}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tiles_named_by(bitmap_of(c.bits, c.set), c.picture), c.tiles);
  }
}

TEST(Decoder, PasteListsGoByIndexModuloTheWorkers) {
  const auto hd = FrameFormat::bgra(1920, 1080, true);
  std::vector<TilePosition> nine;
  for (std::uint32_t i = 0; i < 9; ++i) nine.push_back({i, 0});
  // A tile goes to list index % 4, so tiles 0, 4 and 8 share list 0.
  const auto lists = paste_lists(nine, hd, 4);
  ASSERT_EQ(lists.size(), 4u);
  EXPECT_EQ(lists[0], (std::vector<TilePosition>{{0, 0}, {4, 0}, {8, 0}}));
  EXPECT_EQ(lists[1], (std::vector<TilePosition>{{1, 0}, {5, 0}}));
  // The index counts whole rows of the frame: (0, 1) is tile 30.
  EXPECT_EQ(paste_lists({{0, 1}}, hd, 4)[2], (std::vector<TilePosition>{{0, 1}}));
}

TEST(Decoder, DecodedTilesArePastedInlineOrOnePoolTaskPerList) {
  struct Case {
    std::string name;
    std::size_t threads;
    std::size_t tiles;
    std::size_t tasks;
  };
  // Up to 8 tiles are pasted on the calling thread and count as 0 tasks. The ninth tile switches
  // to the pool, with one task per worker: 4 for four threads, 2 for two.
  const std::vector<Case> cases = {
      {"8 tiles inline", 4, 8, 0},
      {"9 tiles on 4 workers", 4, 9, 4},
      {"40 tiles after set_num_threads(2)", 2, 40, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(FrameFormat::bgra(640, 384, true));
    f.decoder.set_num_threads(c.threads);
    EXPECT_EQ(f.decoder.num_threads(), c.threads);
    std::vector<std::size_t> set;
    // 59 and 60 share no factor, so no tile repeats: i = 0, 1, 2 give 0, 59, 58.
    for (std::size_t i = 0; i < c.tiles; ++i) set.push_back(i * 59 % 60);  // a 10 × 6 grid, shuffled
    auto decoding = answer(f.sessions, 0, vt::kNoErr, picture(640, 384));
    EXPECT_TRUE(push_frame(f.decoder, segments_of(1, bitmap_of(60, set), kParameterSetsAndIdr)));
    decoding.join();
    EXPECT_EQ(f.decoder.last_paste_tiles(), c.tiles);
    EXPECT_EQ(f.decoder.last_paste_tasks(), c.tasks);
    // Named tiles hold the picture's pixels, the others stay black.
    const auto expected = picture(640, 384);
    const auto buffer = f.decoder.image_buffer();
    // The frame's rows may be padded while the picture's are packed at 640 * 4 bytes, so the two
    // offsets need different strides.
    const auto bpr = f.decoder.frame_format().bytes_per_row;
    for (std::size_t tile = 0; tile < 60; ++tile) {
      const bool named = std::find(set.begin(), set.end(), tile) != set.end();
      // One pixel inside each tile is sampled, at offset (5, 7): tile 13 is column 3, row 1, so
      // the sample is at (197, 71).
      const std::size_t px = (tile % 10) * 64 + 5, py = (tile / 10) * 64 + 7;
      EXPECT_EQ(buffer[py * bpr + px * 4], named ? expected.storage[py * 640 * 4 + px * 4] : 0) << tile;
    }
    // Pasting a picture does not announce it; in this mode the callback waits for a render marker.
    EXPECT_TRUE(f.callbacks.empty());
  }
}

TEST(Decoder, ADecodeErrorIsTheNonRecoverableError) {
  Fixture f;
  log::ScopedCapture capture;
  // A status other than kNoErr without a picture turns the push into an error, unlike a time-out,
  // which is logged and leaves the push successful.
  auto decoding = answer(f.sessions, 0, -12911, std::nullopt);
  const auto result = push_frame(f.decoder, segments_of(3, bitmap_of(510, {0}), kParameterSetsAndIdr));
  decoding.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Non-recoverable error \u2013 restart or disable this codec.");
  EXPECT_EQ(errors_containing(capture, "Error while attempting to decode h264 frame3: "), 1u);
}

TEST(Decoder, AStalledDecoderTimesOutAndTheFrameIsSkipped) {
  // Nothing answers the sample, so the push waits the full 30 ms; the short time-out keeps the
  // test quick.
  Fixture f(FrameFormat::bgra(1920, 1080, true), true, DecoderSettings{.decode_timeout = 30ms});
  log::ScopedCapture capture;
  EXPECT_TRUE(push_frame(f.decoder, segments_of(3, bitmap_of(510, {0}), kParameterSetsAndIdr)));
  EXPECT_EQ(errors_containing(capture, "Timed out while attempting to decode frame id: 3: timed out waiting on "
                                       "receive operation"),
            1u);
  EXPECT_EQ(f.decoder.last_paste_tiles(), 0u);
  // The picture that comes too late is not pasted into the next frame.
  f.sessions.output(0)(vt::kNoErr, picture(1920, 1080), 0);
  EXPECT_TRUE(push_frame(f.decoder, segments_of(4, bitmap_of(510, {0}), kParameterSetsAndIdr)));
  EXPECT_EQ(f.decoder.last_paste_tiles(), 0u);
  EXPECT_EQ(errors_containing(capture, "frame id: 4"), 1u);
}

TEST(Decoder, ARefusedSubmissionIsLoggedAndStillWaited) {
  // The wait runs to its end even though the submission failed, so both errors are expected and
  // the time-out is kept at 10 ms.
  Fixture f(FrameFormat::bgra(1920, 1080, true), true, DecoderSettings{.decode_timeout = 10ms});
  log::ScopedCapture capture;
  // A slice without parameter sets cannot open a session.
  EXPECT_TRUE(push_frame(f.decoder, segments_of(3, bitmap_of(510, {0}), Bytes{0, 0, 0, 1, 0x41, 0x9a})));
  EXPECT_EQ(errors_containing(capture, "Error sending encoded frame data for frame id: 3 to decoder: "), 1u);
  EXPECT_EQ(errors_containing(capture, "Timed out while attempting to decode frame id: 3"), 1u);
}

TEST(Decoder, UpdateFrameFormatStartsANewSequence) {
  struct Case {
    std::uint8_t flags;
    std::uint32_t last_rendered_after;
  };
  // With flags 4 the last rendered id jumps to the starting id 100; with flags 0 it keeps the 50
  // set by the marker below.
  for (const auto& c : {Case{4, 100}, Case{0, 50}}) {
    SCOPED_TRACE(int{c.flags});
    Fixture f(FrameFormat::bgra(640, 384, true));
    EXPECT_TRUE(push_frame(f.decoder, marker_for(50)));
    // A frame is really decoded first, so that a session is open whose destruction can be counted
    // after the update.
    auto decoding = answer(f.sessions, 0, vt::kNoErr, picture(640, 384));
    EXPECT_TRUE(push_frame(f.decoder, segments_of(60, bitmap_of(60, {0}), kParameterSetsAndIdr)));
    decoding.join();
    // Half a frame waits when the format changes.
    auto half = segments_of(61, bitmap_of(60, {0}), kParameterSetsAndIdr);
    // Just the first segment goes in, which leaves the frame incomplete and the state processing;
    // the update has to throw this half away.
    EXPECT_TRUE(f.decoder.process_h264_segment(half[0]));
    EXPECT_TRUE(f.decoder.segment_state().is_processing());

    log::ScopedCapture capture(log::Level::Debug);
    const auto next = FrameFormat::bgra(1280, 720, false);
    f.decoder.update_frame_format(next, 100, DebugOverlayConfig{c.flags});
    // The line carries the old buffer size and the old id 50, even for flags 4, so it has to be
    // logged before the buffer and the id are replaced.
    EXPECT_EQ(capture.count("Decoder updated with format " + next.to_string() + ", image buffer size:: " +
                            std::to_string(FrameFormat::bgra(640, 384, true).total_size()) +
                            ", new format size: " + std::to_string(next.total_size()) +
                            ", last renderred frame: 50, starting frame id: 100, debug overlay config: "
                            "DebugOverlayConfig { flags: " +
                            std::to_string(c.flags) + " }"),
              1u);
    EXPECT_EQ(f.decoder.last_rendered_frame_id(), c.last_rendered_after);
    EXPECT_EQ(capture.count("Debug tile frame ids enabled, reset last_rendered_frame_id to 100"), c.flags == 4 ? 1u : 0u);
    EXPECT_EQ(f.decoder.starting_frame_id(), 100u);
    EXPECT_EQ(f.decoder.frame_format(), next);
    EXPECT_EQ(f.decoder.image_buffer().size(), next.total_size());
    EXPECT_TRUE(std::all_of(f.decoder.image_buffer().begin(), f.decoder.image_buffer().end(), [](auto b) { return b == 0; }));
    EXPECT_TRUE(f.decoder.segment_state().is_idle());
    EXPECT_EQ(f.decoder.debug_overlay_config().flags, c.flags);
    // The old decoder and its session went; the next frame opens a new session.
    EXPECT_EQ(f.sessions.record().destroyed, 1u);
    // Partial tiles count as whole ones: 1280 / 64 = 20 across, and 720 / 64 = 11.25 gives 12
    // down.
    EXPECT_EQ(f.decoder.tile_processor().key_frame().tiles_wide, 20u);
    EXPECT_EQ(f.decoder.tile_processor().key_frame().tiles_high, 12u);
  }
}

// The copy takes the smaller row count and the smaller bytes per row of the two formats. A target
// of 50 rows of 256 bytes gets 50 x 256; one with rows of 600 bytes gets 512 in each and keeps the
// other 88.
TEST(Decoder, CopyToTargetCopiesWhatBothRowsHold) {
  struct Case {
    std::string name;
    std::uint64_t target_bpr;
    std::uint64_t target_rows;
    std::uint64_t rows;
    std::uint64_t bytes;
  };
  const std::vector<Case> cases = {
      {"100 x 512 into 50 x 256", 256, 50, 50, 256},
      {"wider target rows", 600, 10, 10, 512},
      {"taller target", 512, 120, 100, 512},
      {"no bytes per row", 0, 10, 0, 0},
  };
  // 128 × 100 unaligned: 512 bytes per row, 100 rows, painted by four tiles.
  Fixture f(FrameFormat::bgra(128, 100, false));
  std::vector<CompressedTile> batch;
  for (std::uint8_t i = 0; i < 4; ++i) {
    tiles::tile::Tile t;
    // Each tile gets its own band of values, 30 to 36 for the first and 150 to 156 for the last,
    // so none overflows a byte and a misplaced row shows up.
    for (std::size_t p = 0; p < t.pixels.size(); ++p) t.pixels[p] = static_cast<std::uint8_t>(30 + 40 * i + p % 7);
    // i = 0 to 3 gives (0, 0), (1, 0), (0, 1) and (1, 1). The lower two reach past the frame,
    // which ends at row 100, and are cut there.
    t.header = {.x = static_cast<std::uint8_t>(i % 2), .y = static_cast<std::uint8_t>(i / 2),
                .qfactor = tiles::config::QualityLevel::Highest, .generation_id = 1};
    batch.push_back(*t.compress(test::tables()));
  }
  f.decoder.push_tiles(std::move(batch));
  const auto source = f.decoder.image_buffer();
  // The last byte of the frame must have been painted; otherwise the comparisons below could pass
  // on zeros.
  ASSERT_NE(source[99 * 512 + 511], 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 0xEE marks bytes that the copy must leave alone, with three more behind the last row to
    // catch a write past the target's end.
    Bytes target(c.target_bpr * c.target_rows + 3, 0xEE);
    // The width stays 64 in each case, yet 512 bytes per row are expected for the wider targets:
    // the copy goes by bytes per row, not by width.
    f.decoder.copy_to_target(target, FrameFormat{64, c.target_rows, 4, c.target_bpr, false});
    for (std::uint64_t r = 0; r < c.target_rows; ++r) {
      for (std::uint64_t i = 0; i < c.target_bpr; ++i) {
        const auto got = target[r * c.target_bpr + i];
        if (r < c.rows && i < c.bytes) {
          ASSERT_EQ(got, source[r * 512 + i]) << r << ", " << i;
        } else {
          ASSERT_EQ(got, 0xEE) << r << ", " << i;
        }
      }
    }
    EXPECT_EQ(target.back(), 0xEE);
  }
}

TEST(Decoder, LegacyModeCallsBackBeforeTheTilesAfterTheFrameEnd) {
  struct Case {
    std::string name;
    bool multi_codec;
    bool with_tiles;
    std::size_t callbacks;
  };
  // In legacy mode the end-of-frame tile triggers the callback. In multi-codec mode it does not,
  // and an empty batch has no such tile.
  const std::vector<Case> cases = {
      {"legacy", false, true, 1},
      {"multi-codec", true, true, 0},
      {"legacy, empty batch", false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto format = FrameFormat::bgra(128, 64, true);
    vt::ScriptedDecompressionSessions sessions;
    Decoder decoder(format, inverse_tables(), std::nullopt, c.multi_codec, sessions);
    std::vector<Bytes> seen;
    decoder.set_callback(
        [&seen, &format](Decoder& d, void*) {
          // The callback keeps a copy because the tiles that follow go on changing the decoder's
          // buffer.
          Bytes copy(format.total_size());
          d.copy_to_target(copy, format);
          seen.push_back(std::move(copy));
        },
        nullptr);
    std::vector<CompressedTile> batch;
    if (c.with_tiles) {
      for (std::uint8_t x = 0; x < 2; ++x) {
        tiles::tile::Tile t;
        std::fill(t.pixels.begin(), t.pixels.end(), std::uint8_t{200});
        // The left tile ends generation 1 and the right one already belongs to generation 2, so
        // the callback has to come between the two.
        t.header = {.x = x, .y = 0, .qfactor = tiles::config::QualityLevel::Highest, .generation_id = 1u + x,
                    .eof = x == 0};
        batch.push_back(*t.compress(test::tables()));
      }
    }
    decoder.push_tiles(std::move(batch));
    ASSERT_EQ(seen.size(), c.callbacks);
    const std::size_t right_tile = 64 * 4 + 10;  // (1, 0), first row
    if (c.callbacks == 1) {
      EXPECT_NE(seen[0][10], 0);           // the eof tile is in
      EXPECT_EQ(seen[0][right_tile], 0);   // the tile after it not yet
    }
    // After the batch the right tile is in the buffer in both modes; the mode changes the
    // callback, not the pasting.
    EXPECT_EQ(decoder.image_buffer()[right_tile] != 0, c.with_tiles);
  }
}

TEST(Decoder, RealH264FramesRebuildThePicture) {
  constexpr int kWidth = 320, kHeight = 192;
  const auto units = apple_api::test_support::encoded_test_pattern(kWidth, kHeight, 3);
  ASSERT_EQ(units.size(), 3u);
  vt::LibavcodecDecompressionSessions sessions;
  const auto format = FrameFormat::bgra(kWidth, kHeight, true);
  Decoder decoder(format, inverse_tables(), std::nullopt, true, sessions);
  std::vector<double> at_callback;
  decoder.set_callback(
      [&](Decoder& d, void*) {
        Bytes out(format.total_size());
        d.copy_to_target(out, format);
        // The number of earlier callbacks is the index of the test picture to compare with, so a
        // missed or doubled callback would also pair a frame with the wrong picture.
        const auto index = static_cast<int>(at_callback.size());
        at_callback.push_back(bgra_psnr(out, format.bytes_per_row, apple_api::test_support::test_pattern(kWidth, kHeight, index),
                                   kWidth * 4, kWidth, kHeight));
      },
      nullptr);
  // 320x192 is 5 by 3 tiles, so 15 set bits paste the whole picture.
  TileBitmap all(15);
  for (std::size_t i = 0; i < 15; ++i) all.set(i, true);
  for (std::uint32_t i = 0; i < 3; ++i) {
    // The push returns after the picture has been pasted, so the marker that follows calls back on
    // a finished frame. The units go in the order they were encoded, as later ones may refer to
    // earlier ones.
    ASSERT_TRUE(push_frame(decoder, segments_of(1000 + i, all, units[i])));
    ASSERT_TRUE(push_frame(decoder, marker_for(1000 + i)));
  }
  ASSERT_EQ(at_callback.size(), 3u);
  // H.264 loses detail, so the pictures are compared by their signal-to-noise ratio in decibels
  // rather than byte for byte.
  for (double p : at_callback) EXPECT_GT(p, 35.0);
  EXPECT_EQ(decoder.last_rendered_frame_id(), 1002u);
}

}  // namespace
}  // namespace sorvik_codec::decoder
