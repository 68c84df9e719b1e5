// The compression session on the libavcodec/x264 backend, end to end: BGRA frames in, Annex B
// out, decoded again by libavcodec.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <memory>
#include <vector>

#include "apple_api/test_support/test_pattern.h"
#include "apple_api/video_toolbox/compression.h"
#include "platform/videotoolbox/libavcodec_compression_sessions.h"
#include "sorvik_utils/nal_reader.h"

namespace apple_api::video_toolbox::compression {
namespace {

using Bytes = std::vector<std::uint8_t>;
using sorvik_utils::nal_reader::NalUnitType;
// Both dimensions are even, so the halved chroma planes used below have exact sizes.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrames = 60;
// Lies well inside the run, so an IDR at this index can be told apart from the one that opens the
// stream.
constexpr int kForcedFrame = 30;

// The picture depends only on the index, so the decoder side can rebuild the source of a frame
// instead of keeping all sixty inputs in memory.
Bytes test_pattern(int index) { return apple_api::test_support::test_pattern(kWidth, kHeight, index); }

struct Yuv {
  std::vector<Bytes> planes;  // Y, U, V without padding
};

// Converts at unchanged size to 4:2:0, the layout that psnr reads from the decoded frame. Luma
// takes 1280 * 720 = 921600 bytes and each chroma plane a quarter of that, 230400.
Yuv to_yuv(const Bytes& bgra) {
  std::unique_ptr<SwsContext, decltype(&sws_freeContext)> sws(
      sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGRA, kWidth, kHeight, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                     nullptr, nullptr),
      &sws_freeContext);
  Yuv yuv{{Bytes(kWidth * kHeight), Bytes(kWidth * kHeight / 4), Bytes(kWidth * kHeight / 4)}};
  const std::uint8_t* src[1] = {bgra.data()};
  const int src_stride[1] = {kWidth * 4};
  std::uint8_t* dst[3] = {yuv.planes[0].data(), yuv.planes[1].data(), yuv.planes[2].data()};
  // Rows are packed without padding, which lets psnr index the reference as y * w + x.
  const int dst_stride[3] = {kWidth, kWidth / 2, kWidth / 2};
  sws_scale(sws.get(), src, src_stride, 0, kHeight, dst, dst_stride);
  return yuv;
}

// Pools the squared error of all three planes before taking the logarithm, so luma weighs four
// times as much as one chroma plane. Expects a decoded frame of kWidth by kHeight in planar 4:2:0
// with 8-bit samples.
double psnr(const Yuv& reference, const AVFrame& decoded) {
  double squared = 0;
  std::size_t count = 0;
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane ? kWidth / 2 : kWidth;
    const int h = plane ? kHeight / 2 : kHeight;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // The decoder may pad its rows, so its offset uses linesize while the reference uses the
        // plain width.
        const double d = double(reference.planes[plane][y * w + x]) - decoded.data[plane][y * decoded.linesize[plane] + x];
        squared += d * d;
      }
    }
    count += static_cast<std::size_t>(w) * h;
  }
  const double mse = squared / count;
  // Identical pictures would divide by zero, so they count as 100 dB. A mean squared error of 1
  // gives about 48.1 dB.
  return mse == 0 ? 100.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Decodes the concatenated stream and returns the mean PSNR against the converted sources.
double mean_psnr(const Bytes& stream) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> ctx(avcodec_alloc_context3(codec),
                                                                  [](AVCodecContext* c) { avcodec_free_context(&c); });
  // This function returns a value, and the ASSERT macros need a void function, so failures here
  // are recorded and the code carries on.
  EXPECT_EQ(avcodec_open2(ctx.get(), codec, nullptr), 0);
  std::unique_ptr<AVCodecParserContext, decltype(&av_parser_close)> parser(av_parser_init(AV_CODEC_ID_H264), &av_parser_close);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  double total = 0;
  int decoded = 0;
  // The running count doubles as the index of the source picture, so frames must leave the decoder
  // in the order they were encoded. One lost frame would shift every later comparison.
  const auto drain = [&] {
    while (avcodec_receive_frame(ctx.get(), frame) == 0) {
      EXPECT_EQ(frame->width, kWidth);
      total += psnr(to_yuv(test_pattern(decoded)), *frame);
      ++decoded;
    }
  };
  const std::uint8_t* data = stream.data();
  int left = static_cast<int>(stream.size());
  while (left > 0) {
    // The parser cuts the byte stream into whole pictures. It may consume input without completing
    // one, in which case packet->size is 0 and the loop just moves on by the bytes used.
    const int used = av_parser_parse2(parser.get(), ctx.get(), &packet->data, &packet->size, data, left, AV_NOPTS_VALUE,
                                      AV_NOPTS_VALUE, 0);
    data += used;
    left -= used;
    if (packet->size > 0 && avcodec_send_packet(ctx.get(), packet) == 0) drain();
  }
  // The parser recognises the end of a picture by the start of the next one, so the last picture
  // stays inside it until it is called with no input.
  av_parser_parse2(parser.get(), ctx.get(), &packet->data, &packet->size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
  if (packet->size > 0) avcodec_send_packet(ctx.get(), packet);
  // A null packet switches the decoder to draining, so that the final drain also receives frames
  // it was still holding back.
  avcodec_send_packet(ctx.get(), nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&packet);
  EXPECT_EQ(decoded, kFrames);
  // The guard avoids dividing by zero when nothing was decoded; the result 0 then fails the
  // caller's threshold as well.
  return decoded ? total / decoded : 0;
}

TEST(LibavcodecCompressionSession, SixtyFramesBecomeOneAnnexBPictureEachWithParameterSetsBeforeEveryIdr) {
  platform::videotoolbox::LibavcodecCompressionSessions sessions({.threads = 2});
  auto session = CompressionSession::create(sessions, kWidth, kHeight, platform::videotoolbox::kPixelFormat32BGRA);
  ASSERT_TRUE(session) << session.error().to_string();
  ASSERT_TRUE(session->set_bool_property(compression_types::CompressionProperty::RealTime, true));
  ASSERT_TRUE(session->set_bool_property(compression_types::CompressionProperty::AllowFrameReordering, false));
  ASSERT_TRUE(session->set_profile_level(compression_types::CompressionProperty::ProfileLevel,
                                         compression_types::CompressionProfileLevel::H264_Main_AutoLevel));
  std::vector<EncodeResult> results;
  // The callback appends to the local vector, and the size check inside the loop relies on it
  // having run before encode returns.
  session->set_callback([&](EncodeResult result) { results.push_back(std::move(result)); });
  for (int i = 0; i < kFrames; ++i) {
    // Set once and never cleared here. The expected IDR list {0, 30} therefore also proves that
    // the request applies to a single frame.
    if (i == kForcedFrame) session->set_force_keyframe(true);
    const auto pixels = test_pattern(i);
    ASSERT_TRUE(session->encode(kWidth, kHeight, kWidth * 4, pixels));
    ASSERT_EQ(results.size(), static_cast<std::size_t>(i + 1)) << "one output per frame, at once";
  }

  Bytes stream;
  std::vector<int> idr_frames;
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_TRUE(results[i]) << results[i].error().to_string();
    const auto& bytes = *results[i];
    const auto units = sorvik_utils::nal_reader::get_nal_units(bytes);
    ASSERT_FALSE(units.empty());
    int pictures = 0;
    bool idr = false;
    for (const auto& unit : units) {
      EXPECT_EQ(unit.start_code_len, 4U) << "frame " << i;
      const auto payload = unit.payload();
      const bool slice = unit.unit_type == NalUnitType::CodedSliceIdr || unit.unit_type == NalUnitType::CodedSliceNonIdr;
      // first_mb_in_slice = 0 (exp-Golomb "1") starts a new picture.
      if (slice && payload.size() > 1 && (payload[1] & 0x80) != 0) ++pictures;
      idr = idr || unit.unit_type == NalUnitType::CodedSliceIdr;
    }
    EXPECT_EQ(pictures, 1) << "frame " << i;
    if (idr) {
      idr_frames.push_back(i);
      // The smallest valid IDR output is two parameter sets and one slice; the check also protects
      // the two index accesses that follow.
      ASSERT_GE(units.size(), 3U);
      EXPECT_EQ(units[0].unit_type, NalUnitType::SequenceParameterSet) << "frame " << i;
      EXPECT_EQ(units[1].unit_type, NalUnitType::PictureParameterSet) << "frame " << i;
    } else {
      EXPECT_NE(units[0].unit_type, NalUnitType::SequenceParameterSet) << "frame " << i;
    }
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  EXPECT_EQ(idr_frames, (std::vector<int>{0, kForcedFrame}));
  // 35 dB corresponds to a mean squared error of roughly 20.6 per sample, and the limit applies to
  // the average over the frames, not to each one.
  EXPECT_GE(mean_psnr(stream), 35.0);
}

// The profile asked for is the one the parameter set names, and the only units before the first
// IDR slice are the parameter sets: no SEI of the encoder's own.
TEST(LibavcodecCompressionSession, TheAskedProfileIsSignalledWithNothingButParameterSetsBeforeTheIdr) {
  using compression_types::CompressionProfileLevel;
  struct Case {
    CompressionProfileLevel level;
    std::uint8_t profile_idc;
  };
  const Case cases[] = {
      {CompressionProfileLevel::H264_Baseline_AutoLevel, 66},
      {CompressionProfileLevel::H264_Main_AutoLevel, 77},
      {CompressionProfileLevel::H264_High_AutoLevel, 100},
  };
  for (const auto& c : cases) {
    const auto name = compression_types::debug(c.level);
    // A fresh backend and session per profile keeps settings of one case from reaching the next.
    platform::videotoolbox::LibavcodecCompressionSessions sessions({.threads = 1});
    auto session = CompressionSession::create(sessions, kWidth, kHeight, platform::videotoolbox::kPixelFormat32BGRA);
    ASSERT_TRUE(session) << session.error().to_string();
    ASSERT_TRUE(session->set_profile_level(compression_types::CompressionProperty::ProfileLevel, c.level)) << name;
    std::vector<EncodeResult> results;
    session->set_callback([&](EncodeResult result) { results.push_back(std::move(result)); });
    ASSERT_TRUE(session->encode(kWidth, kHeight, kWidth * 4, test_pattern(0))) << name;
    ASSERT_EQ(results.size(), 1U) << name;
    ASSERT_TRUE(results[0]) << name;
    const auto units = sorvik_utils::nal_reader::get_nal_units(*results[0]);
    ASSERT_GE(units.size(), 3U) << name;
    ASSERT_EQ(units[0].unit_type, NalUnitType::SequenceParameterSet) << name;
    ASSERT_GE(units[0].payload().size(), 2U) << name;
    // Byte 0 is the NAL unit header and byte 1 is profile_idc, the first field of the sequence
    // parameter set. H.264 assigns 66 to Baseline, 77 to Main and 100 to High.
    EXPECT_EQ(units[0].payload()[1], c.profile_idc) << name;
    EXPECT_EQ(units[1].unit_type, NalUnitType::PictureParameterSet) << name;
    EXPECT_EQ(units[2].unit_type, NalUnitType::CodedSliceIdr) << name;
    for (const auto& unit : units) EXPECT_NE(unit.unit_type, NalUnitType::SupplementalEnhancementInfo) << name;
  }
}

// Changes limits on a running session: frames 0 and 1 use the defaults, frame 2 starts with an
// average and a data limit, and frame 4 halves the average without setting the data limit again.
// Only the success of every frame is checked, not the resulting sizes.
TEST(LibavcodecCompressionSession, RatesChangeBetweenFrames) {
  constexpr int kSmall = 64;
  platform::videotoolbox::LibavcodecCompressionSessions sessions({.threads = 2});
  auto session = CompressionSession::create(sessions, kSmall, kSmall, platform::videotoolbox::kPixelFormat32BGRA);
  ASSERT_TRUE(session);
  std::vector<EncodeResult> results;
  session->set_callback([&](EncodeResult result) { results.push_back(std::move(result)); });
  Bytes pixels(kSmall * kSmall * 4);
  for (int i = 0; i < 6; ++i) {
    // The cast wraps modulo 256, and the i * 13 term shifts the whole pattern, so consecutive
    // frames differ: byte 1 is 7 in frame 0 and 20 in frame 1.
    for (std::size_t p = 0; p < pixels.size(); ++p) pixels[p] = static_cast<std::uint8_t>(p * 7 + i * 13);
    if (i == 2) {
      ASSERT_TRUE(session->set_soft_limit_avg_bitrate(200'000));
      ASSERT_TRUE(session->set_data_limits(50'000, 1.0F));
    }
    if (i == 4) {
      ASSERT_TRUE(session->set_soft_limit_avg_bitrate(100'000));
    }
    ASSERT_TRUE(session->encode(kSmall, kSmall, kSmall * 4, pixels));
  }
  ASSERT_EQ(results.size(), 6U);
  for (const auto& r : results) EXPECT_TRUE(r);
  // The refusal comes back as the return value of the setter and does not pass through the
  // callback.
  auto negative = session->set_soft_limit_avg_bitrate(-1);
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().debug(), "VideoToolbox(ParameterErr)");
}

// An encoder name that libavcodec does not know must surface from create itself, before any frame
// is submitted.
TEST(LibavcodecCompressionSession, CreationFailsWithoutTheEncoder) {
  platform::videotoolbox::LibavcodecCompressionSessions sessions({.threads = 2, .encoder_name = "no-such-encoder"});
  auto session = CompressionSession::create(sessions, kWidth, kHeight, platform::videotoolbox::kPixelFormat32BGRA);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().debug(), "VideoToolbox(CouldNotFindVideoEncoderErr)");
}

}  // namespace
}  // namespace apple_api::video_toolbox::compression
