/*
 * Drives the encoder's C functions with good and bad arguments and compares return values,
 * captured log warnings and the state of the engine behind the handle. Most tests create an
 * encoder, make their calls and free it by hand, so an encoder is shared only between the cases of
 * one table. The handle's insides are included to see what the C interface doesn't show, such as
 * the parsed configuration and the throughput cell. Warnings are counted per case, which proves
 * that a refused call reports its first problem and stops there.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sorvik/qxcodec.h"
#include "sorvik_codec_capi/handles.h"
#include "sorvik_codec_capi/tests/capi_test_support.h"
#include "sorvik_utils/log.h"

namespace {

namespace log = sorvik_utils::log;

using sorvik_codec_capi::test::tile_encoder;
using sorvik_codec_capi::test::warnings;

// Must equal the target the encoder functions log under, since warnings() drops records of any
// other target.
constexpr std::string_view kEncoderTarget = "sorvik_codec_capi::encoder";

TEST(EncoderNew, OptionsReachTheEngine) {
  struct Case {
    uint32_t load_style;
    bool circular;
  };
  // Only style 1 gives the circular load. The unlisted value 7 ends up like 0 and 2: the encoder
  // is still created, with a load that is not circular.
  for (const Case& c : {Case{1, true}, Case{0, false}, Case{2, false}, Case{7, false}}) {
    SCOPED_TRACE(c.load_style);
    const FrameFormat format = qxcodec_frame_format_new(128, 64, true);
    Encoder* e = qxcodec_encoder_new(&format, nullptr, 1, c.load_style, true, false, 1234, 0, 0);
    ASSERT_NE(e, nullptr);
    const auto& config = e->engine.config();
    EXPECT_EQ(std::holds_alternative<sorvik_codec::Circular>(config.load_style), c.circular);
    if (c.circular) {
      EXPECT_EQ(std::get<sorvik_codec::Circular>(config.load_style).centre.x, 0u);
    }
    // The two flags are passed as true and false, so swapping them on the way to the engine would
    // fail here.
    EXPECT_TRUE(config.blocking);
    EXPECT_FALSE(config.drop_frames_when_busy);
    EXPECT_EQ(config.required_codec_config, sorvik_codec::render_proxy::RequiredCodecConfig::TileOnly);
    ASSERT_TRUE(std::holds_alternative<sorvik_codec::encoder::scheduler_type::Network>(config.scheduler));
    // One cell: what the handle stores, the engine's scheduling reads.
    EXPECT_EQ(std::get<sorvik_codec::encoder::scheduler_type::Network>(config.scheduler).bytes_per_second,
              e->metered_throughput);
    // Together with the comparison above, this shows that the value passed at creation is already
    // in the shared cell before any update.
    EXPECT_EQ(e->metered_throughput->load(), 1234u);
    qxcodec_encoder_free(e);
  }
}

TEST(EncoderNew, FirstFrameIdFromTheOptionOnlyWithItsOverlayBit) {
  const FrameFormat format = qxcodec_frame_format_new(64, 64, true);
  // The last two arguments are the first-id option, 41, and the overlay bits, 4. With that bit set
  // the encoder reports 42, one past the option.
  Encoder* configured = qxcodec_encoder_new(&format, nullptr, 1, 0, false, true, 1000, 41, 4);
  ASSERT_NE(configured, nullptr);
  uint32_t id = 0;
  const SorvikResult r = qxcodec_encoder_current_frame_id(configured, &id);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.msg, nullptr);
  EXPECT_EQ(id, 42u);
  qxcodec_encoder_free(configured);
}

TEST(EncoderNew, UnusableFormatsAndQtablesGiveNull) {
  // The process id in the name keeps test runs that overlap on one machine out of each other's
  // files.
  const auto dir = std::filesystem::temp_directory_path() / ("qxcodec-encoder-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string broken = (dir / "broken.json").string();
  // The unnamed stream closes at the end of the statement, so the text is on disk before the
  // encoder reads it.
  std::ofstream(broken) << "{ not json";
  const std::string missing = (dir / "missing.json").string();

  struct Case {
    const char* name;
    FrameFormat format;
    const char* qtable;
  };
  // A tile position in a header is one byte, 0 to 255, so 256 tiles fit on a side. 16,385 pixels
  // need 257. Rows of 64 pixels take 256 bytes, so 255 is one short.
  const Case cases[] = {
      {"zero width", qxcodec_frame_format_new(0, 64, true), nullptr},
      {"zero height", qxcodec_frame_format_new(64, 0, true), nullptr},
      {"more tiles than a header byte", qxcodec_frame_format_new(16'385, 64, false), nullptr},
      {"rows shorter than the width", FrameFormat{64, 64, 4, 255, false}, nullptr},
      {"qtable that does not parse", qxcodec_frame_format_new(64, 64, true), broken.c_str()},
      {"qtable that is not there", qxcodec_frame_format_new(64, 64, true), missing.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::ScopedCapture logs(log::Level::Warn);
    EXPECT_EQ(qxcodec_encoder_new(&c.format, c.qtable, 1, 0, false, true, 1000, 0, 0), nullptr);
    // Exactly one warning means that creation stops at the first check that fails.
    EXPECT_EQ(warnings(logs, kEncoderTarget).size(), 1u);
  }
  std::filesystem::remove_all(dir);

  // The largest side a tile header can address is accepted.
  const FrameFormat widest = qxcodec_frame_format_new(16'384, 64, false);
  // 16,384 / 64 is 256 tiles, with positions 0 to 255: the last width before the refused one
  // above.
  Encoder* e = qxcodec_encoder_new(&widest, nullptr, 1, 0, false, true, 1000, 0, 0);
  EXPECT_NE(e, nullptr);
  qxcodec_encoder_free(e);
}

TEST(EncoderFunctions, NullArgumentsAreReportedInOrder) {
  Encoder* e = tile_encoder(128, 128);
  ASSERT_NE(e, nullptr);
  const FrameFormat format = qxcodec_frame_format_new(64, 64, false);
  const std::vector<std::uint8_t> pixels(64 * 64 * 4);
  const uint32_t ids[] = {1};

  struct Case {
    const char* name;
    std::function<void()> call;
    std::vector<std::string> expected;
  };
  const std::string submit = "qxcodec_encoder_submit_frame_from_subrect()";
  // Where several arguments are bad, the expected text shows which is checked first: encoder, then
  // format, then pixels for a submission. The throughput update is the other way round and reports
  // a zero value before a null encoder.
  const std::vector<Case> cases = {
      {"new, null format", [] { EXPECT_EQ(qxcodec_encoder_new(nullptr, nullptr, 1, 0, false, true, 1, 0, 0), nullptr); },
       {"FrameFormat pointer passed to qxcodec_encoder_new() is null!"}},
      {"submit, null encoder and pixels",
       [&] { EXPECT_EQ(qxcodec_encoder_submit_frame_from_subrect(nullptr, nullptr, &format, 1, 1, nullptr, 0, 0, 64, 64, nullptr), -5); },
       {"Encoder pointer passed to " + submit + " is null!"}},
      {"submit, null format and pixels",
       [&] { EXPECT_EQ(qxcodec_encoder_submit_frame_from_subrect(e, nullptr, nullptr, 1, 1, nullptr, 0, 0, 64, 64, nullptr), -5); },
       {"FrameFormat pointer passed to " + submit + " is null!"}},
      {"submit, null pixels",
       [&] { EXPECT_EQ(qxcodec_encoder_submit_frame_from_subrect(e, nullptr, &format, 1, 1, nullptr, 0, 0, 64, 64, nullptr), -5); },
       {"frame data pointer passed to " + submit + " is null!"}},
      {"pulse", [] { qxcodec_encoder_analysis_pulse(nullptr); },
       {"Encoder pointer passed to qxcodec_encoder_analysis_pulse() is null!"}},
      {"busy", [] { EXPECT_FALSE(qxcodec_encoder_is_busy(nullptr)); },
       {"Encoder pointer passed to qxcodec_encoder_is_busy() is null! returning false"}},
      {"lost frame", [] { qxcodec_encoder_notify_lost_frame(nullptr); },
       {"Encoder pointer passed to qxcodec_encoder_notify_lost_frame() is null!"}},
      {"lost tiles, null encoder", [&] { qxcodec_encoder_notify_lost_tiles(nullptr, nullptr, 0); },
       {"Encoder pointer passed to qxcodec_encoder_notify_lost_tiles() is null!"}},
      {"lost tiles, null array and zero count", [&] { qxcodec_encoder_notify_lost_tiles(e, nullptr, 0); },
       {"lost tiles pointer passed to qxcodec_encoder_notify_lost_tiles() is null!"}},
      {"lost tiles, zero count", [&] { qxcodec_encoder_notify_lost_tiles(e, ids, 0); },
       {"lost tiles array length passed to qxcodec_encoder_notify_lost_tiles() is null!"}},
      {"throughput zero, null encoder", [] { qxcodec_encoder_update_meter_throughput(nullptr, 0); },
       {"new throughput value passed to qxcodec_encoder_update_meter_throughput() is zero!"}},
      {"throughput, null encoder", [] { qxcodec_encoder_update_meter_throughput(nullptr, 5); },
       {"Encoder pointer passed to qxcodec_encoder_update_meter_throughput() is null!"}},
      {"frame info, null encoder", [&] { qxcodec_encoder_update_frame_info(nullptr, nullptr); },
       {"Encoder pointer passed to qxcodec_encoder_update_frame_info() is null!"}},
      {"frame info, null format", [&] { qxcodec_encoder_update_frame_info(e, nullptr); },
       {"FrameFormat pointer passed to qxcodec_encoder_update_frame_info() is null!"}},
      {"png, null encoder", [] { qxcodec_encoder_save_buffer_to_png(nullptr, nullptr); },
       {"Encoder pointer passed to qxcodec_encoder_save_buffer_to_png() is null!"}},
      {"png, null path", [&] { qxcodec_encoder_save_buffer_to_png(e, nullptr); },
       {"path passed to qxcodec_encoder_save_buffer_to_png() is null!"}},
      {"receiver, null encoder", [] { EXPECT_EQ(qxcodec_encoder_get_output_receiver(nullptr), nullptr); },
       {"Encoder pointer passed to qxcodec_encoder_get_output_receiver() is null!"}},
      {"free, null", [] { qxcodec_encoder_free(nullptr); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::ScopedCapture logs(log::Level::Warn);
    c.call();
    // Comparing whole lists also covers the last case, where freeing null must give no warning.
    EXPECT_EQ(warnings(logs, kEncoderTarget), c.expected);
  }
  qxcodec_encoder_free(e);
}

TEST(EncoderFunctions, ThroughputStoresIntoTheSharedCellAndZeroLeavesIt) {
  Encoder* e = tile_encoder(64, 64, nullptr, 1000);
  ASSERT_NE(e, nullptr);
  // Zero is refused and must leave the old value, because the engine's scheduling reads this same
  // cell.
  qxcodec_encoder_update_meter_throughput(e, 0);
  EXPECT_EQ(e->metered_throughput->load(), 1000u);
  qxcodec_encoder_update_meter_throughput(e, 777);
  EXPECT_EQ(e->metered_throughput->load(), 777u);
  qxcodec_encoder_free(e);
}

TEST(EncoderFunctions, CurrentFrameIdResults) {
  // 99 is a value to recognise: finding it again after the failed call shows that the output was
  // not touched.
  uint32_t id = 99;
  SorvikResult r = qxcodec_encoder_current_frame_id(nullptr, &id);
  EXPECT_EQ(r.code, -1);
  ASSERT_NE(r.msg, nullptr);
  EXPECT_STREQ(r.msg, "encoder can't be null");
  // The caller owns the message. It is released before `r` is assigned again, which would lose the
  // pointer.
  std::free(r.msg);
  EXPECT_EQ(id, 99u);

  Encoder* e = tile_encoder(64, 64);
  ASSERT_NE(e, nullptr);
  r = qxcodec_encoder_current_frame_id(e, nullptr);
  EXPECT_EQ(r.code, -1);
  ASSERT_NE(r.msg, nullptr);
  EXPECT_STREQ(r.msg, "out_frame_id can't be null");
  std::free(r.msg);
  r = qxcodec_encoder_current_frame_id(e, &id);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.msg, nullptr);
  // Compared with the engine's own answer, so the test doesn't depend on where numbering starts.
  EXPECT_EQ(id, e->engine.current_frame_id());
  qxcodec_encoder_free(e);
}

TEST(EncoderFunctions, SaveBufferToPngWritesNothing) {
  Encoder* e = tile_encoder(64, 64);
  ASSERT_NE(e, nullptr);
  const auto path = std::filesystem::temp_directory_path() / ("qxcodec-png-" + std::to_string(::getpid()) + ".png");
  // With both arguments valid the call still creates no file, and the test fixes that behaviour.
  qxcodec_encoder_save_buffer_to_png(e, path.c_str());
  EXPECT_FALSE(std::filesystem::exists(path));
  qxcodec_encoder_free(e);
}

TEST(EncoderSubmit, RectanglesAreTilePositionsAndOutsideOnesAreRefused) {
  Encoder* e = tile_encoder(256, 128);  // 4 × 2 tiles
  ASSERT_NE(e, nullptr);
  struct Case {
    const char* name;
    size_t x, y, width, height;
    size_t source_width;
    int32_t code;
  };
  // x and y count tiles while width and height count pixels. Position (3, 1) starts at pixel (192,
  // 64), and 64 more each way just reach 256 and 128. From x = 3 a width of 128 would end at 320,
  // and from y = 1 a height of 128 at 192. An x of 64 means tile 64, far beyond the four there
  // are.
  const Case cases[] = {
      {"whole frame", 0, 0, 256, 128, 256, 0},
      {"last tile", 3, 1, 64, 64, 64, 0},
      {"pixel position, not a tile", 64, 0, 64, 64, 64, -2},
      {"runs off the right", 3, 0, 128, 64, 128, -2},
      {"runs off the bottom", 0, 1, 64, 128, 64, -2},
      {"wider than its source rows", 0, 0, 128, 64, 64, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The source is as high as the rectangle, so in the last case only its width of 64 is too
    // small for the 128 asked for.
    const FrameFormat source = qxcodec_frame_format_new(c.source_width, c.height, false);
    const std::vector<std::uint8_t> pixels(source.bytes_per_row * source.height, 0x40);
    // One flag for each of the 4 by 2 tiles, matching the grid size passed below.
    std::vector<uint32_t> flags(8, 1);
    log::ScopedCapture logs(log::Level::Warn);
    EXPECT_EQ(qxcodec_encoder_submit_frame_from_subrect(e, pixels.data(), &source, 4, 2, flags.data(), c.x, c.y,
                                                        c.width, c.height, nullptr),
              c.code);
    // An accepted rectangle is silent and a refused one warns once.
    EXPECT_EQ(warnings(logs, kEncoderTarget).size(), c.code == 0 ? 0u : 1u);
  }
  qxcodec_encoder_free(e);
}

TEST(EncoderSubmit, AlignedBufferLengthCoversTheRoundedRows) {
  // An aligned source claims 128 rows of a 100-row picture: a buffer of only 100 rows would be read
  // past its end, so the length handed on must be the rounded one (ASan watches the read).
  Encoder* e = tile_encoder(128, 128);
  ASSERT_NE(e, nullptr);
  const FrameFormat source = qxcodec_frame_format_new(128, 100, true);
  // 100 rows round up to two tiles, or 128, and the buffer holds just that many. The rectangle
  // submitted stays 100 high, so the rounding concerns the buffer's length and not the picture's.
  std::vector<std::uint8_t> pixels(source.bytes_per_row * 128, 1);
  EXPECT_EQ(qxcodec_encoder_submit_frame_from_subrect(e, pixels.data(), &source, 2, 2, nullptr, 0, 0, 128, 100,
                                                      nullptr),
            0);
  qxcodec_encoder_free(e);
}

}  // namespace
