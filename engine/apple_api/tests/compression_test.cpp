/*
 * Runs the compression session against a scripted platform whose statuses, buffers and outputs are
 * set per test, then compares the fake's record of calls with what was expected. The tests cover
 * creation, property writes, copying pixels into the platform's buffer, frame times, failures and
 * the delivery of outputs. Several of them also capture the log, since some failures are reported
 * there as well as in the result.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "apple_api/video_toolbox/compression.h"
#include "platform/videotoolbox/scripted_compression_sessions.h"
#include "sorvik_utils/log.h"

namespace apple_api::video_toolbox::compression {
namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::videotoolbox::ScriptedCompressionSessions;
using Script = ScriptedCompressionSessions::Script;
using compression_types::CompressionProperty;
using compression_types::CompressionProfileLevel;

// The default 4×2 size serves tests that never encode. Those that do pass a size matching their
// few pixels.
CompressionSession make(ScriptedCompressionSessions& fake, std::uint64_t width = 4, std::uint64_t height = 2) {
  auto session = CompressionSession::create(fake, width, height, platform::videotoolbox::kPixelFormat32BGRA);
  EXPECT_TRUE(session);
  return std::move(*session);
}

TEST(CompressionSession, CreationFailuresAreVideoToolboxErrors) {
  ScriptedCompressionSessions no_encoder(Script{.create_status = -12908});
  auto created = CompressionSession::create(no_encoder, 4, 2, platform::videotoolbox::kPixelFormat32BGRA);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().debug(), "VideoToolbox(CouldNotFindVideoEncoderErr)");

  // The capture starts after the first failure, so the counts below cover only the session whose
  // preparation fails.
  sorvik_utils::log::ScopedCapture capture;
  ScriptedCompressionSessions bad_prepare(Script{.prepare_status = -12907});
  created = CompressionSession::create(bad_prepare, 4, 2, platform::videotoolbox::kPixelFormat32BGRA);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().debug(), "VideoToolbox(CouldNotCreateInstanceErr)");
  EXPECT_EQ(capture.count("A non-recoverable encoding error occured while preparing the encoder with OSStatus "
                          "`-12907`: there was an error in a Video-Toolbox call - CouldNotCreateInstanceErr "),
            1U);
  EXPECT_EQ(capture.count("VTCompressionSessionPrepareToEncodeFrames status: -12907"), 1U);
  EXPECT_EQ(capture.count("VIDEO ENCODER: setting up video encoder with format: 4x2"), 1U);
  // Preparation fails after the platform session has been made, so creation must release that
  // session again, and exactly once.
  EXPECT_EQ(bad_prepare.record().destroyed, 1U);
}

TEST(CompressionSession, SettersWriteTheirKeysAndValues) {
  // Keys and values the libavcodec sessions refuse are scripted as accepted: here only what the
  // session is given counts.
  ScriptedCompressionSessions fake(Script{.property_status = {{"ExpectedFrameRate", -12900},
                                                              {"MaxFrameDelayCount", 0},
                                                              {"DataRateLimits", 0}}});
  auto session = make(fake);
  EXPECT_TRUE(session.set_bool_property(CompressionProperty::RealTime, true));
  EXPECT_TRUE(session.set_int_property(CompressionProperty::MaxFrameDelayCount, 3));
  EXPECT_TRUE(session.set_profile_level(CompressionProperty::ProfileLevel, CompressionProfileLevel::H264_Main_AutoLevel));
  EXPECT_TRUE(session.set_soft_limit_avg_bitrate(552));
  // The seconds are converted to a 32-bit integer by truncation and clamping: 1.9 becomes 1, NaN
  // becomes 0 and 1e20 becomes the largest int32. A bare cast of the last two would be undefined
  // behaviour.
  EXPECT_TRUE(session.set_data_limits(99, 1.9F));
  EXPECT_TRUE(session.set_data_limits(5, std::numeric_limits<float>::quiet_NaN()));
  EXPECT_TRUE(session.set_data_limits(5, 1e20F));
  // The scripted -12900 comes back as an error, yet the attempted write is still in the fake's
  // record and so is the last entry expected below.
  auto failed = session.set_float_property(CompressionProperty::ExpectedFrameRate, 60.0F);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().debug(), "VideoToolbox(PropertyNotSupportedErr)");

  using V = platform::videotoolbox::PropertyValue;
  // The comparison covers order, key, value and repeats, so the three DataRateLimits writes must
  // appear as three entries and not as the last one alone.
  const std::vector<std::pair<std::string, V>> expected = {
      {"RealTime", true},
      {"MaxFrameDelayCount", std::int32_t{3}},
      {"ProfileLevel", std::string("H264_Main_AutoLevel")},
      {"AverageBitRate", std::int32_t{552}},
      {"DataRateLimits", std::vector<std::int32_t>{99, 1}},
      {"DataRateLimits", std::vector<std::int32_t>{5, 0}},
      {"DataRateLimits", std::vector<std::int32_t>{5, std::numeric_limits<std::int32_t>::max()}},
      {"ExpectedFrameRate", 60.0F},
  };
  EXPECT_EQ(fake.record().properties, expected);
}

// gtest runs suites whose names end in DeathTest before the others. Each statement dies in a child
// process, so the session here survives the first check and can be used for the second.
TEST(CompressionSessionDeathTest, PropertiesAndProfilesWithoutAConstantStop) {
  ScriptedCompressionSessions fake;
  auto session = make(fake);
  EXPECT_DEATH((void)session.set_int_property(CompressionProperty::MaxFrameQuantization, 1),
               "Unexpected compression property MaxFrameQuantization");
  EXPECT_DEATH((void)session.set_profile_level(CompressionProperty::ProfileLevel,
                                               CompressionProfileLevel::H264_ConstrainedHigh_AutoLevel),
               "Unexpected compression profile H264_ConstrainedHigh_AutoLevel");
}

TEST(CompressionSession, CopiesInOneBlockOrRowByRowAndRefusesShortSources) {
  // Two pixels of four bytes make a row of 8, equal to both strides, so the stored bytes must
  // match the source exactly.
  ScriptedCompressionSessions same(Script{.pool_bytes_per_row = 8});  // packed rows, as the source's
  auto a = make(same, 2, 2);
  const Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  ASSERT_TRUE(a.encode(2, 2, 8, pixels));
  EXPECT_EQ(same.record().frames.at(0).buffer.storage, pixels);

  // A padded source into a padded buffer: each row's pixels land at the buffer's stride.
  ScriptedCompressionSessions padded(Script{.pool_bytes_per_row = 12});
  auto b = make(padded, 2, 2);
  // The source stride is 10: eight pixel bytes and two of padding. The second row starts at offset
  // 10, and the data ends after its pixels, at 18 bytes.
  const Bytes source = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 9, 10, 11, 12, 13, 14, 15, 16};
  ASSERT_TRUE(b.encode(2, 2, 10, source));
  // The second row moves from offset 10 in the source to offset 12 in the buffer, whose stride is
  // 12. The four bytes after each row stay zero.
  EXPECT_EQ(padded.record().frames.at(0).buffer.storage,
            (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 9, 10, 11, 12, 13, 14, 15, 16, 0, 0, 0, 0}));
  // The last row needs only the buffer's width: 10 + 8 bytes suffice, 17 do not.
  const Bytes short_source(source.begin(), source.end() - 1);
  // Set before the refused call to show that a short source changes nothing: the request stays
  // pending, the counter keeps the 1 from the earlier frame, and no second frame reaches the
  // platform.
  b.set_force_keyframe(true);
  auto refused = b.encode(2, 2, 10, short_source);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().debug(), "VideoToolbox(ParameterErr)");
  EXPECT_EQ(b.frame_counter(), 1);
  EXPECT_TRUE(b.force_keyframe());
  EXPECT_EQ(padded.record().frames.size(), 1U);
}

TEST(CompressionSession, PresentationTimesCountAndWrapAndForceKeyframeAppliesOnce) {
  ScriptedCompressionSessions fake;
  auto session = make(fake, 1, 1);
  const Bytes pixel = {1, 2, 3, 4};
  session.set_force_keyframe(true);
  ASSERT_TRUE(session.encode(1, 1, 4, pixel));
  ASSERT_TRUE(session.encode(1, 1, 4, pixel));
  // The frame at the maximum still carries that value. Adding one to it would overflow a signed
  // integer, so the next frame is expected to start again at 0.
  session.set_frame_counter(std::numeric_limits<std::int64_t>::max());
  ASSERT_TRUE(session.encode(1, 1, 4, pixel));
  ASSERT_TRUE(session.encode(1, 1, 4, pixel));
  // Four frames were submitted: two counting from 0 and two around the wrap. With a timescale of
  // 60, value 1 means one sixtieth of a second.
  const auto frames = fake.record().frames;
  ASSERT_EQ(frames.size(), 4U);
  EXPECT_EQ(frames[0].presentation_time.value, 0);
  EXPECT_EQ(frames[0].presentation_time.timescale, 60);
  EXPECT_EQ(frames[1].presentation_time.value, 1);
  EXPECT_EQ(frames[2].presentation_time.value, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(frames[3].presentation_time.value, 0);
  EXPECT_TRUE(frames[0].force_key_frame);
  EXPECT_FALSE(frames[1].force_key_frame);
}

TEST(CompressionSession, EncodeFailures) {
  const Bytes pixel = {1, 2, 3, 4};
  ScriptedCompressionSessions no_pool(Script{.has_pool = false});
  auto a = make(no_pool, 1, 1);
  // Without a pool the frame fails before it is submitted, so the key frame request and the
  // counter must be left as they were for the next attempt.
  a.set_force_keyframe(true);
  auto failed = a.encode(1, 1, 4, pixel);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().debug(), "VideoToolbox(AllocationFailedErr)");
  EXPECT_TRUE(a.force_keyframe());
  EXPECT_EQ(a.frame_counter(), 0);

  sorvik_utils::log::ScopedCapture capture;
  // The scripted -6662 is found in CoreVideo's plain table as AllocationFailed. Unlike the missing
  // pool above, it is reported as non-recoverable and logged.
  ScriptedCompressionSessions no_buffer(Script{.pixel_buffer_returns = {-6662}});
  auto b = make(no_buffer, 1, 1);
  failed = b.encode(1, 1, 4, pixel);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().debug(), "NonRecoverableError(CoreVideo(AllocationFailed))");
  EXPECT_EQ(capture.count("A non-recoverable encoding error occured with OSStatus `-6662`: A non-recoverable error "
                          "occured. The codec should be restarted or disabled. there was an error in a Core-Video "
                          "call - AllocationFailed "),
            1U);

  ScriptedCompressionSessions bad_encode(Script{.encode_statuses = {-12912}});
  auto c = make(bad_encode, 1, 1);
  c.set_force_keyframe(true);
  failed = c.encode(1, 1, 4, pixel);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().debug(), "NonRecoverableError(VideoToolbox(VideoEncoderMalfunctionErr))");
  // Here the frame did reach the platform, so the request is used up although the call failed. A
  // caller that still wants a key frame has to ask again.
  EXPECT_FALSE(c.force_keyframe());
  EXPECT_EQ(capture.count("NonRecoverableError(VideoToolbox(VideoEncoderMalfunctionErr))"), 1U);
}

TEST(CompressionSession, OutputsReachOnlyTheirOwnSessionsCallback) {
  using Output = ScriptedCompressionSessions::Output;
  const Bytes pixel = {1, 2, 3, 4};
  // The fake hands out these outputs in the order of encode calls, whichever session makes them:
  // the first and third go to `first`, the second to `second` and the last to `third`.
  ScriptedCompressionSessions fake(Script{.outputs = {
                                              Output{0, 0, platform::videotoolbox::make_sample({{0x65, 1}}, true, {{0x67}, {0x68}})},
                                              Output{-12912, 0, std::nullopt},
                                              Output{0, 2, std::nullopt},
                                              Output{0, 0, std::nullopt},
                                          }});
  auto first = make(fake, 1, 1);
  auto second = make(fake, 1, 1);
  std::vector<std::string> first_results, second_results;
  // Reduces each result to a short text, so that sizes and errors can be compared in one list.
  const auto describe = [](const EncodeResult& r) { return r ? fmt::format("{} bytes", r->size()) : r.error().debug(); };
  first.set_callback([&](EncodeResult r) { first_results.push_back(describe(r)); });
  second.set_callback([&](EncodeResult r) { second_results.push_back(describe(r)); });
  ASSERT_TRUE(first.encode(1, 1, 4, pixel));
  ASSERT_TRUE(second.encode(1, 1, 4, pixel));
  ASSERT_TRUE(first.encode(1, 1, 4, pixel));
  sorvik_utils::log::ScopedCapture capture;
  // This session has no callback. Its encode call still succeeds, and the output is dropped with
  // one log line instead of reaching the callbacks of the other two.
  auto third = make(fake, 1, 1);
  ASSERT_TRUE(third.encode(1, 1, 4, pixel));
  // The 16 bytes are two one-byte parameter sets and a two-byte unit, each behind a four-byte
  // start code: 5 + 5 + 6. The second entry comes from flag 2 with status 0.
  EXPECT_EQ(first_results, (std::vector<std::string>{"16 bytes", "CompressedFrameProcessorError(DroppedFrame)"}));
  EXPECT_EQ(second_results, (std::vector<std::string>{"NonRecoverableError(VideoToolbox(VideoEncoderMalfunctionErr))"}));
  EXPECT_EQ(capture.count("No registered encoder callback"), 1U);
}

}  // namespace
}  // namespace apple_api::video_toolbox::compression
