/*
 * Drives AppleEncoder against a scripted fake of the compression sessions. A test scripts failures
 * or outputs, creates the encoder on the fake, and then checks the encoder's results or the fake's
 * record of the calls it received. Creation sets three properties, which come first in that
 * record, so the data-rate tests look for their own settings after them. The last test needs no
 * session and pins error texts.
 */
#include <gtest/gtest.h>

#include <limits>

#include "platform/videotoolbox/scripted_compression_sessions.h"
#include "sorvik_codec/video_encoder/apple.h"
#include "sorvik_utils/log.h"

namespace sorvik_codec::video_encoder::apple {
namespace {

using platform::videotoolbox::ScriptedCompressionSessions;
using Output = ScriptedCompressionSessions::Output;
using Script = ScriptedCompressionSessions::Script;
using V = platform::videotoolbox::PropertyValue;

// A single BGRA pixel is the smallest frame to encode, and its four bytes are kPixel.
const auto kFormat = frame::FrameFormat::bgra(1, 1, false);
const std::vector<std::uint8_t> kPixel = {1, 2, 3, 4};

TEST(AppleEncoder, ConfiguresRealTimeInOrderMainProfileBgraSessions) {
  ScriptedCompressionSessions fake;
  ASSERT_TRUE(AppleEncoder::create(frame::FrameFormat::bgra(1280, 720, false), fake));
  const auto record = fake.record();
  ASSERT_EQ(record.created.size(), 1U);
  EXPECT_EQ(record.created[0].width, 1280);
  EXPECT_EQ(record.created[0].height, 720);
  // The four bytes are the ASCII codes of "BGRA".
  EXPECT_EQ(record.created[0].pixel_format, 0x42475241U);
  const std::vector<std::pair<std::string, V>> expected = {
      {"RealTime", true}, {"AllowFrameReordering", false}, {"ProfileLevel", std::string("H264_Main_AutoLevel")}};
  // Comparing the whole list pins the order of the settings and rules out extra ones.
  EXPECT_EQ(record.properties, expected);
}

TEST(AppleEncoder, AFailedPropertyDropsTheSession) {
  // The second of the three creation properties is refused, so the session already exists when the
  // failure occurs and has to be destroyed, exactly once.
  ScriptedCompressionSessions fake(Script{.property_status = {{"AllowFrameReordering", -12900}}});
  auto encoder = AppleEncoder::create(kFormat, fake);
  ASSERT_FALSE(encoder);
  EXPECT_EQ(encoder.error().debug(), "VideoToolbox(PropertyNotSupportedErr)");
  EXPECT_EQ(fake.record().destroyed, 1U);
}

TEST(AppleEncoder, DataRatesFromTheByteBudget) {
  // The average rate is 70% of the budget, cut to whole bytes and then turned into bits: 99 gives
  // 69 bytes, hence 552 bits, not 554. The budget 383,479,222 gives 268,435,455 bytes, or
  // 2,147,483,640 bits, just under the int32 maximum. The last row is the largest budget whose
  // product with 70 still fits in 64 bits.
  const struct {
    std::uint64_t budget;
    std::int32_t average_bits;
    std::int32_t limit_bytes;
  } cases[] = {
      {1'000'000, 5'600'000, 1'000'000},
      {99, 552, 99},
      {383'479'222, 2'147'483'640, 383'479'222},
      // Above ~383 MB/s the low 32 bits would go negative; both settings clamp instead.
      {400'000'000, std::numeric_limits<std::int32_t>::max(), 400'000'000},
      {std::numeric_limits<std::uint64_t>::max() / 70, std::numeric_limits<std::int32_t>::max(),
       std::numeric_limits<std::int32_t>::max()},
  };
  for (const auto& c : cases) {
    ScriptedCompressionSessions fake;
    auto encoder = AppleEncoder::create(kFormat, fake);
    ASSERT_TRUE(encoder);
    ASSERT_TRUE(encoder->set_encoder_data_rates(c.budget));
    const auto properties = fake.record().properties;
    // Three properties from creation, then the two rates at indexes 3 and 4.
    ASSERT_EQ(properties.size(), 5U);
    EXPECT_EQ(properties[3], (std::pair<std::string, V>{"AverageBitRate", c.average_bits})) << c.budget;
    // The limit is a pair: a byte count and the period in seconds over which it applies.
    EXPECT_EQ(properties[4], (std::pair<std::string, V>{"DataRateLimits", std::vector<std::int32_t>{c.limit_bytes, 1}}))
        << c.budget;
  }
}

TEST(AppleEncoder, LogsTheRateItSets) {
  sorvik_utils::log::ScopedCapture capture;
  ScriptedCompressionSessions fake(Script{.property_status = {{"AverageBitRate", -12902}}});
  auto encoder = AppleEncoder::create(kFormat, fake);
  ASSERT_TRUE(encoder);
  auto set = encoder->set_encoder_data_rates(1'000'000);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().debug(), "VideoToolbox(ParameterErr)");
  // The line is expected although the setting was refused, so logging must not depend on success.
  EXPECT_EQ(capture.count("Setting avg bit rate to 700000 bytes (5600000 bits) adjusted with 70% of 1000000"), 1U);
  // One fewer than the five that a successful call leaves.
  EXPECT_EQ(fake.record().properties.size(), 4U);
}

TEST(AppleEncoder, ResultsAreClassified) {
  // Each encode takes the next entry. In order they come back as encoded bytes, a dropped frame, a
  // non-recoverable error, and, for a zero status without a sample, an internal API error.
  ScriptedCompressionSessions fake(Script{.outputs = {
                                              Output{0, 0, platform::videotoolbox::make_sample({{0x65, 1}}, true, {{0x67}, {0x68}})},
                                              Output{0, 2, std::nullopt},
                                              Output{-12912, 0, std::nullopt},
                                              Output{0, 0, std::nullopt},
                                          }});
  auto encoder = AppleEncoder::create(kFormat, fake);
  ASSERT_TRUE(encoder);
  // All four frames go in before any result is read, so results have to queue up and come out in
  // encode order.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(encoder->encode_frame(kFormat, kPixel));
  auto bytes = encoder->try_consume_encoded_frame();
  ASSERT_TRUE(bytes);
  // Annex B layout: each NAL unit follows a four-byte start code, and the parameter sets 0x67
  // (SPS) and 0x68 (PPS) come before the 0x65 slice, so a decoder can start here.
  EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{0, 0, 0, 1, 0x67, 0, 0, 0, 1, 0x68, 0, 0, 0, 1, 0x65, 1}));
  EXPECT_EQ(encoder->try_consume_encoded_frame().error().kind(), VideoEncoderError::Kind::DroppedFrame);
  EXPECT_EQ(encoder->try_consume_encoded_frame().error().kind(), VideoEncoderError::Kind::NonRecoverable);
  const auto other = encoder->try_consume_encoded_frame().error();
  EXPECT_EQ(other.kind(), VideoEncoderError::Kind::InternalApiError);
  EXPECT_EQ(other.to_string(),
            "error occurred in internal api call - Compressed frame processor error SampleBufferInvalid");
}

TEST(AppleEncoder, EncodeErrorsAreInternalApiErrors) {
  // Without a pool, creation still succeeds; the failure surfaces from encode_frame itself, not as
  // a queued result.
  ScriptedCompressionSessions fake(Script{.has_pool = false});
  auto encoder = AppleEncoder::create(kFormat, fake);
  ASSERT_TRUE(encoder);
  const auto failed = encoder->encode_frame(kFormat, kPixel);
  ASSERT_FALSE(failed);
  // The space at the end of the text is part of what is compared.
  EXPECT_EQ(failed.error().to_string(),
            "error occurred in internal api call - there was an error in a Video-Toolbox call - AllocationFailedErr ");
}

TEST(AppleEncoder, TwoEncodersNeverSeeEachOthersResults) {
  ScriptedCompressionSessions fake(Script{.outputs = {Output{0, 2, std::nullopt}, Output{-12912, 0, std::nullopt}}});
  auto first = AppleEncoder::create(kFormat, fake);
  auto second = AppleEncoder::create(kFormat, fake);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->encode_frame(kFormat, kPixel));
  ASSERT_TRUE(second->encode_frame(kFormat, kPixel));
  // Read in reverse order of encoding on purpose: with a shared queue, the second encoder would
  // receive the first one's DroppedFrame here.
  EXPECT_EQ(second->try_consume_encoded_frame().error().kind(), VideoEncoderError::Kind::NonRecoverable);
  EXPECT_EQ(first->try_consume_encoded_frame().error().kind(), VideoEncoderError::Kind::DroppedFrame);
}

// InternalApiError is checked in the tests above, where its text carries a detail.
TEST(VideoEncoderError, Texts) {
  using K = VideoEncoderError::Kind;
  EXPECT_EQ(VideoEncoderError(K::FailedToInitialize).to_string(), "failed to initialize the encoder");
  EXPECT_EQ(VideoEncoderError(K::Unknown).to_string(), "unknown error occurred while trying to encode");
  EXPECT_EQ(VideoEncoderError(K::RecvDisconnected).to_string(), "Recv channel is disconnected");
  EXPECT_EQ(VideoEncoderError(K::DroppedFrame).to_string(), "Encoder dropped frame");
  EXPECT_EQ(VideoEncoderError(K::NonRecoverable).to_string(), "Non-recoverable encoder error");
}

}  // namespace
}  // namespace sorvik_codec::video_encoder::apple
