// The decoder's C functions: the warning for every null or zero argument, the results of a pushed
// stream segment, refused formats and qtable files, the copy over aligned rows, and pictures made
// by the tile compressor and the H.264 session coming back through the handle.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "apple_api/test_support/test_pattern.h"
#include "apple_api/video_toolbox/compression.h"
#include "platform/videotoolbox/libavcodec_compression_sessions.h"
#include "platform/videotoolbox/scripted_decompression_sessions.h"
#include "sorvik/qxcodec.h"
#include "sorvik_codec/h264/h264_frame_bytes.h"
#include "sorvik_codec/qtables/qtables.h"
#include "sorvik_codec/tiles/tile.h"
#include "sorvik_codec_capi/decoder_sessions.h"
#include "sorvik_codec_capi/tests/capi_test_support.h"
#include "sorvik_utils/log.h"

namespace {

using apple_api::test_support::bgra_psnr;

namespace log = sorvik_utils::log;
namespace h264 = sorvik_codec::h264;
namespace vt = platform::videotoolbox;
using Bytes = std::vector<std::uint8_t>;

using sorvik_codec_capi::test::warnings;

// The warnings() helper keeps only records with exactly this target, so it must match the string
// the decoder functions log under; otherwise the expected warnings would seem to be missing.
constexpr std::string_view kDecoderTarget = "sorvik_codec_capi::decoder";

FrameFormat format_of(size_t width, size_t height, bool aligned) {
  // Adding 63 pixels and clearing the low eight bits rounds a row up to whole 64-pixel tiles of
  // 256 bytes each. A width of 100 gives 163 * 4 = 652, which is cut to 512, the bytes of 128
  // pixels.
  const size_t bpr = aligned ? ((width + 63) * 4 & ~size_t{0xFF}) : width * 4;
  return FrameFormat{width, height, 4, bpr, aligned};
}

// Ties a decoder to the test's scope. The destructor also runs when creation gave null, which the
// free function accepts.
struct Handle {
  explicit Handle(FrameFormat format = format_of(256, 128, true), bool multi_codec = true)
      : decoder(qxcodec_decoder_new(&format, nullptr, 0, multi_codec)) {}
  ~Handle() { qxcodec_decoder_free(decoder); }
  qxcodec_decoder_t* decoder;
};

struct Result {
  int32_t code;
  std::string message;
  bool has_message;
};
// Copies the text before freeing it, because the message belongs to the caller of the C function.
// `has_message` keeps a null message apart from an empty one, which the copied string alone could
// not.
Result take(SorvikResult r) {
  Result out{r.code, r.msg ? r.msg : "", r.msg != nullptr};
  sorvik_string_free(r.msg);
  return out;
}

// Sends a frame through the engine's own framing, so the tests push the same segments, in the same
// order, that the engine would produce. The raw bytes are moved out and stay valid after the frame
// is gone.
std::vector<Bytes> wire_segments(std::uint32_t frame_id, h264::TileBitmap bitmap, Bytes data) {
  auto frame = h264::H264EncodedFrame{std::move(data), std::move(bitmap), h264::kChunkSize, frame_id};
  auto bytes = h264::H264EncodedFrameBytes::from(std::move(frame));
  EXPECT_TRUE(bytes.has_value());
  std::vector<Bytes> out;
  for (auto& s : bytes->segments) out.push_back(std::move(s.raw_bytes));
  return out;
}
// A marker is a frame with id 0 whose bitmap storage holds the announced id, highest byte first.
// Id 500 is 0x1F4, so the storage is 0, 0, 1, 0xF4, read as 32 bits. The single data byte only
// gives the frame a body.
std::vector<Bytes> marker_for(std::uint32_t id) {
  const Bytes storage{static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16),
                      static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
  return wire_segments(0, h264::TileBitmap::from_storage(storage, 32), Bytes{0});
}
// Pushes in order and keeps only the last result. An empty list gives code 0 without a message.
// Each result goes through take(), so the messages of the earlier ones are freed too.
Result push_all(qxcodec_decoder_t* decoder, const std::vector<Bytes>& segments) {
  Result last{0, "", false};
  for (const auto& s : segments) last = take(qxcodec_decoder_push_stream_message(decoder, s.data(), s.size()));
  return last;
}

// The two callbacks add 1 and 100, so one total tells which of them ran: 101 is one call of each.
void count_calls(qxcodec_decoder_t*, void* user_data) { ++*static_cast<int*>(user_data); }
void other_calls(qxcodec_decoder_t*, void* user_data) { *static_cast<int*>(user_data) += 100; }

TEST(DecoderC, EveryNullOrZeroArgumentIsOneWarningAndNothingElse) {
  Handle h;
  FrameFormat format = format_of(256, 128, true);
  const std::uint8_t byte = 0;
  const std::uint8_t* tiles[] = {&byte};
  const size_t lengths[] = {1};
  Bytes target(format.bytes_per_row * 128);
  struct Case {
    std::function<void()> call;
    std::string warning;
  };
  // Many calls have more than one bad argument but expect one warning, so the table also fixes the
  // order of the checks. With `tiles`, null lengths and a count of 0, for example, it is the
  // lengths that are reported, not the count.
  const std::vector<Case> cases = {
      {[&] { EXPECT_EQ(qxcodec_decoder_new(nullptr, nullptr, 0, true), nullptr); },
       "FrameFormat pointer passed to qxcodec_decoder_new() is null!"},
      {[&] { qxcodec_decoder_push_tiles(nullptr, nullptr, nullptr, 0); },
       "Decoder pointer passed to qxcodec_decoder_push_tiles() is null!"},
      {[&] { qxcodec_decoder_push_tiles(h.decoder, nullptr, lengths, 1); },
       "CompressedTile array pointer passed to qxcodec_decoder_push_tiles() is null!"},
      {[&] { qxcodec_decoder_push_tiles(h.decoder, tiles, nullptr, 0); },
       "CompressedTile lengths array pointer passed to qxcodec_decoder_push_tiles() is null!"},
      {[&] { qxcodec_decoder_push_tiles(h.decoder, tiles, lengths, 0); },
       "CompressedTile array length passed to qxcodec_decoder_push_tiles() is zero!"},
      {[&] { qxcodec_decoder_set_callback(nullptr, nullptr, nullptr); },
       "Decoder pointer passed to qxcodec_decoder_set_callback() is null!"},
      {[&] { qxcodec_decoder_set_callback(h.decoder, nullptr, nullptr); },
       "callback fn pointer passed to qxcodec_decoder_set_callback() is null!"},
      {[&] { qxcodec_decoder_reset_callback(nullptr); },
       "Decoder pointer passed to qxcodec_decoder_reset_callback() is null!"},
      {[&] { qxcodec_decoder_set_num_threads(nullptr, 0); },
       "Decoder pointer passed to qxcodec_decoder_set_num_threads() is null!"},
      {[&] { qxcodec_decoder_set_num_threads(h.decoder, 0); },
       "Number of threads passed to qxcodec_decoder_set_num_threads() is zero!"},
      {[&] { qxcodec_decoder_update_frame_info(nullptr, nullptr, 0, 0); },
       "Decoder pointer passed to qxcodec_decoder_update_frame_info() is null!"},
      {[&] { qxcodec_decoder_update_frame_info(h.decoder, nullptr, 0, 0); },
       "FrameFormat pointer passed to qxcodec_decoder_update_frame_info() is null!"},
      {[&] { qxcodec_decoder_copy_to_target(nullptr, nullptr, nullptr); },
       "Decoder pointer passed to qxcodec_decoder_copy_to_target() is null!"},
      {[&] { qxcodec_decoder_copy_to_target(h.decoder, nullptr, &format); },
       "target pointer passed to qxcodec_decoder_copy_to_target() is null!"},
      {[&] { qxcodec_decoder_copy_to_target(h.decoder, target.data(), nullptr); },
       "FrameFormat pointer passed to qxcodec_decoder_copy_to_target() is zero!"},
  };
  ASSERT_NE(h.decoder, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    // A fresh capture for each case makes the comparison below exact: one warning, with this text,
    // and nothing left over from the case before.
    log::ScopedCapture capture;
    c.call();
    EXPECT_EQ(warnings(capture, kDecoderTarget), std::vector<std::string>{c.warning});
  }
  log::ScopedCapture capture;
  // Freeing null is the exception to the table above: it must not log at all.
  qxcodec_decoder_free(nullptr);
  EXPECT_TRUE(capture.records().empty());
}

TEST(DecoderC, ANullCallbackKeepsThePreviousOneAndResetClearsIt) {
  Handle h;
  int calls = 0;
  qxcodec_decoder_set_callback(h.decoder, count_calls, &calls);
  qxcodec_decoder_set_callback(h.decoder, nullptr, nullptr);
  // The marker ids in this test rise from 1 to 3 so that each is newer than the last. Without
  // that, the unchanged count after the reset could be put down to an old id instead of the
  // cleared callback.
  EXPECT_EQ(push_all(h.decoder, marker_for(1)).code, 0);
  EXPECT_EQ(calls, 1);
  qxcodec_decoder_set_callback(h.decoder, other_calls, &calls);
  EXPECT_EQ(push_all(h.decoder, marker_for(2)).code, 0);
  // Setting a callback replaces the old one. If both had run, the total would be 102.
  EXPECT_EQ(calls, 101);
  qxcodec_decoder_reset_callback(h.decoder);
  EXPECT_EQ(push_all(h.decoder, marker_for(3)).code, 0);
  EXPECT_EQ(calls, 101);
}

TEST(DecoderC, PushStreamMessageResults) {
  Handle h;
  const auto marker = marker_for(9);
  const Bytes six(6, 0);
  struct Case {
    std::string name;
    qxcodec_decoder_t* decoder;
    const std::uint8_t* bytes;
    size_t len;
    Result expected;
  };
  // The first case has both pointers null and names the decoder, so the decoder is checked before
  // the bytes. Success leaves the message null, not empty.
  const std::vector<Case> cases = {
      {"both null", nullptr, nullptr, 0, {-1, "decoder can't be null", true}},
      {"null bytes", h.decoder, nullptr, 0, {-1, "stream_message can't be null", true}},
      {"under a segment header", h.decoder, six.data(), six.size(),
       {-1, "stream_message is shorter than a segment header", true}},
      {"a marker's header segment", h.decoder, marker[0].data(), marker[0].size(), {0, "", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::ScopedCapture capture;
    const auto got = take(qxcodec_decoder_push_stream_message(c.decoder, c.bytes, c.len));
    EXPECT_EQ(got.code, c.expected.code);
    EXPECT_EQ(got.message, c.expected.message);
    EXPECT_EQ(got.has_message, c.expected.has_message);
    // This function reports errors through its result, so the same mistake must not show up as a
    // log warning as well.
    EXPECT_TRUE(warnings(capture, kDecoderTarget).empty());
  }
}

TEST(DecoderC, UnusableFormatsAndQtableFilesGiveNoDecoder) {
  const std::string dir = ::testing::TempDir();
  const std::string broken = dir + "/broken-qtables.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the decoder opens it.
  std::ofstream(broken) << "{\"qtables\": [";
  struct Case {
    std::string name;
    FrameFormat format;
    std::string path;
    std::string warning_start;
  };
  // Each format is meant to fail for one reason. 256 pixels of 4 bytes need 1024 bytes per row and
  // the first has 512. A width of 0 makes 0 bytes per row wide enough, so only the empty row is
  // wrong. At 3 bytes per pixel, 1024 is more than the 768 needed, so only the pixel size is.
  const std::vector<Case> cases = {
      {"rows narrower than the width", {256, 128, 4, 512, false}, "", "FrameFormat passed to qxcodec_decoder_new() is unusable"},
      {"no bytes per row", {0, 128, 4, 0, false}, "", "FrameFormat passed to qxcodec_decoder_new() is unusable"},
      {"three bytes per pixel", {256, 128, 3, 1024, false}, "", "FrameFormat passed to qxcodec_decoder_new() is unusable"},
      {"missing file", format_of(256, 128, true), dir + "/no-such-qtables.json",
       "Qtables passed to qxcodec_decoder_new() could not be loaded: IO Error"},
      {"file that does not parse", format_of(256, 128, true), broken,
       "Qtables passed to qxcodec_decoder_new() could not be loaded: Failed to load Qtables from JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::ScopedCapture capture;
    // An empty path in the table stands for no qtable file and is passed as null.
    EXPECT_EQ(qxcodec_decoder_new(&c.format, c.path.empty() ? nullptr : c.path.c_str(), 0, true), nullptr);
    const auto w = warnings(capture, kDecoderTarget);
    ASSERT_EQ(w.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The detail that follows the prefix is not pinned down.
    EXPECT_EQ(w[0].rfind(c.warning_start, 0), 0u) << w[0];
  }
  // A file that loads is used.
  const std::string good = dir + "/good-qtables.json";
  std::ofstream(good) << sorvik_codec::qtables::builtin_document();
  const auto format = format_of(256, 128, true);
  auto* decoder = qxcodec_decoder_new(&format, good.c_str(), 0, true);
  EXPECT_NE(decoder, nullptr);
  qxcodec_decoder_free(decoder);
}

TEST(DecoderC, UpdateFrameInfoRefusesAnUnusableFormat) {
  Handle h;
  log::ScopedCapture capture;
  // Rows of 1920 pixels need 7680 bytes, so 0 bytes per row makes this format unusable while its
  // size is plausible.
  const FrameFormat bad{1920, 1080, 4, 0, false};
  qxcodec_decoder_update_frame_info(h.decoder, &bad, 5, 4);
  ASSERT_EQ(warnings(capture, kDecoderTarget).size(), 1u);
  // The decoder still answers for its old format: a marker for frame 1 is newer than 0.
  int calls = 0;
  qxcodec_decoder_set_callback(h.decoder, count_calls, &calls);
  EXPECT_EQ(push_all(h.decoder, marker_for(1)).code, 0);
  EXPECT_EQ(calls, 1);
}

TEST(DecoderC, CopyToTargetTakesAlignedRowsAsTheTargetLength) {
  const auto format = format_of(1920, 1080, true);
  ASSERT_EQ(format.bytes_per_row, 7680u);
  Handle h(format);
  // 1080 rows round up to 17 tiles of 64, which is 1088. The extra 16 bytes are a guard behind the
  // last row. The fill value is not 0, so finding zeros later proves that the copy wrote them.
  Bytes target(7680u * 1088 + 16, 0xEE);
  qxcodec_decoder_copy_to_target(h.decoder, target.data(), &format);
  // The black picture fills all 1,088 rows and not a byte more.
  EXPECT_TRUE(std::all_of(target.begin(), target.begin() + 7680 * 1088, [](auto b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(target.end() - 16, target.end(), [](auto b) { return b == 0xEE; }));
}

// Copies the picture out at every callback.
struct Viewer {
  // Decides the size of the output buffer and is passed to the copy as the target's format, so it
  // has to agree with the format the decoder was made with.
  FrameFormat format;
  std::vector<Bytes> pictures;
  std::thread::id pusher = std::this_thread::get_id();
  // Static, so that it fits the C callback type; the viewer itself arrives as the user data. It
  // copies the picture inside the callback, so every announced picture is kept even if the next
  // push changes the decoder's.
  static void on_ready(qxcodec_decoder_t* decoder, void* self) {
    auto* v = static_cast<Viewer*>(self);
    EXPECT_EQ(std::this_thread::get_id(), v->pusher);  // the callback runs on the pushing thread
    // The copy fills rows up to a whole tile, so the buffer is sized for the rounded height and
    // not the visible one.
    Bytes out(v->format.bytes_per_row * ((v->format.height + 63) / 64 * 64));
    qxcodec_decoder_copy_to_target(decoder, out.data(), &v->format);
    v->pictures.push_back(std::move(out));
  }
};

TEST(DecoderC, CompressedTilesComeBackAsThePicture) {
  constexpr size_t kWidth = 320, kHeight = 192;
  const auto source = apple_api::test_support::test_pattern(kWidth, kHeight, 0);
  // The handle below is made without a qtable file, so the tiles are compressed with tables
  // derived from the built-in ones to suit what the decoder will use.
  const auto tables = sorvik_codec::qtables::Qtable<sorvik_codec::qtables::JustInverse>::builtin().generate_forward_tables();
  std::vector<Bytes> coded;
  // 320 by 192 pixels make 5 by 3 tiles, so 15 are coded, row by row.
  for (std::uint8_t ty = 0; ty < kHeight / 64; ++ty) {
    for (std::uint8_t tx = 0; tx < kWidth / 64; ++tx) {
      sorvik_codec::tiles::tile::Tile t;
      for (size_t row = 0; row < 64; ++row) {
        // One tile row is 64 pixels, or 256 bytes, while a source row is 1280. Tile (1, 1) starts
        // at 64 * 1280 + 256 = 82176.
        std::copy_n(source.begin() + static_cast<std::ptrdiff_t>((ty * 64 + row) * kWidth * 4 + tx * 256), 256,
                    t.pixels.begin() + static_cast<std::ptrdiff_t>(row * 256));
      }
      // The generation id is the number the marker pushed below announces; the two have to be
      // changed together.
      t.header = {.x = tx, .y = ty, .qfactor = sorvik_codec::tiles::config::QualityLevel::Highest, .generation_id = 7};
      auto c = t.compress(tables);
      ASSERT_TRUE(c);
      coded.emplace_back(c->bytes().begin(), c->bytes().end());
    }
  }
  // The arrays only point into `coded`, so they are built once it is complete, and it has to stay
  // alive until the push returns.
  std::vector<const std::uint8_t*> pointers;
  std::vector<size_t> lengths;
  for (const auto& c : coded) {
    pointers.push_back(c.data());
    lengths.push_back(c.size());
  }
  // Declared before the handle and so destroyed after it: the decoder holds the viewer's address
  // as user data.
  Viewer viewer{format_of(kWidth, kHeight, true), {}, std::this_thread::get_id()};
  Handle h(viewer.format);
  qxcodec_decoder_set_callback(h.decoder, Viewer::on_ready, &viewer);
  qxcodec_decoder_push_tiles(h.decoder, pointers.data(), lengths.data(), pointers.size());
  EXPECT_TRUE(viewer.pictures.empty());  // multi-codec: only the marker announces the picture
  EXPECT_EQ(push_all(h.decoder, marker_for(7)).code, 0);
  ASSERT_EQ(viewer.pictures.size(), 1u);
  // Compression loses detail, so the picture is held to a minimum of 35 dB instead of equality.
  // The two row lengths are passed separately because the target may be padded where the source is
  // not.
  EXPECT_GT(bgra_psnr(viewer.pictures[0], viewer.format.bytes_per_row, source, kWidth * 4, kWidth, kHeight), 35.0);
}

TEST(DecoderC, H264SegmentsComeBackAsThePicture) {
  constexpr int kWidth = 320, kHeight = 192;
  const auto units = apple_api::test_support::encoded_test_pattern(kWidth, kHeight, 2);
  ASSERT_EQ(units.size(), 2u);
  Viewer viewer{format_of(kWidth, kHeight, true), {}, std::this_thread::get_id()};
  Handle h(viewer.format);
  qxcodec_decoder_set_callback(h.decoder, Viewer::on_ready, &viewer);
  // One bit for each of the 5 by 3 tiles, all set because the H.264 picture covers the whole
  // frame.
  h264::TileBitmap all(15);
  for (std::size_t i = 0; i < 15; ++i) all.set(i, true);
  // Segments go in first and the marker with the same id second, as it is the marker that makes
  // the viewer copy. The units keep their encoding order.
  for (std::uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(push_all(h.decoder, wire_segments(500 + i, all, units[i])).code, 0);
    EXPECT_EQ(push_all(h.decoder, marker_for(500 + i)).code, 0);
  }
  ASSERT_EQ(viewer.pictures.size(), 2u);
  // Picture i is measured against pattern i, so the order of the pictures is checked as well as
  // their quality.
  for (int i = 0; i < 2; ++i) {
    EXPECT_GT(bgra_psnr(viewer.pictures[static_cast<size_t>(i)], viewer.format.bytes_per_row,
                   apple_api::test_support::test_pattern(kWidth, kHeight, i), kWidth * 4, kWidth, kHeight),
              35.0)
        << i;
  }
}

TEST(DecoderC, ADecodeErrorIsTheNonRecoverableResult) {
  // Declared before the handle so that it outlives the decoder that uses it.
  vt::ScriptedDecompressionSessions sessions;
  sorvik_codec_capi::set_decoder_sessions(&sessions);
  Handle h;
  // Cleared as soon as the decoder exists, so that no decoder made later is given the address of
  // this local object.
  sorvik_codec_capi::set_decoder_sessions(nullptr);
  // Plays the decoding thread: the submitted frame fails.
  std::thread decoding([&sessions] {
    while (sessions.record().samples.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Reports an error status and no picture for the first frame. It has to come from a second
    // thread because the push on the test's thread is still waiting for the outcome.
    sessions.output(0)(-12911, std::nullopt, 0);
  });
  // These bytes need not decode to a picture, since the scripted session decides the outcome. They
  // only have to get a frame submitted, or the thread above would wait forever.
  const Bytes parameter_sets_and_idr = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e, 0xab, 0, 0, 0, 1, 0x68, 0xce, 0x38, 0x80,
                                        0, 0, 0, 1, 0x65, 0x88, 0x84};
  // The default handle is 256 by 128 pixels, 4 by 2 tiles, hence 8 bits.
  const auto got = push_all(h.decoder, wire_segments(1, h264::TileBitmap(8), parameter_sets_and_idr));
  decoding.join();
  // A decoding failure has its own code, apart from the -1 for bad arguments, so a caller can tell
  // that the codec must be restarted or disabled.
  EXPECT_EQ(got.code, -1000);
  EXPECT_EQ(got.message, "Error processing h264 segment: Non-recoverable error \u2013 restart or disable this codec.");
}

}  // namespace
