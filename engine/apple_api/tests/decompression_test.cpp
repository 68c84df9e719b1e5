// The decompression session: access units split and collected, the platform session made from the
// first parameter sets, slices submitted as length-prefixed samples, and the platform's outputs
// turned into pictures or errors; on the scripted fake and end to end on libavcodec.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "apple_api/test_support/test_pattern.h"
#include "apple_api/video_toolbox/compression.h"
#include "apple_api/video_toolbox/decompression.h"
#include "platform/videotoolbox/libavcodec_compression_sessions.h"
#include "platform/videotoolbox/libavcodec_decompression_sessions.h"
#include "platform/videotoolbox/scripted_decompression_sessions.h"

namespace apple_api::video_toolbox::decompression {
namespace {

namespace vt = platform::videotoolbox;
using Bytes = std::vector<std::uint8_t>;

// The first byte of each unit is its H.264 header, whose low five bits give the type: 0x67 & 0x1f
// is 7, a sequence parameter set. The units contain no start code of their own, which would split
// them when they are joined.
const Bytes kSps = {0x67, 0x42, 0x00, 0x1e, 0xab};
// Differs from kSps after the header, so a test can tell which of the two a platform session was
// made from.
const Bytes kOtherSps = {0x67, 0x64, 0x00, 0x28, 0xac};
const Bytes kPps = {0x68, 0xce, 0x38, 0x80};
const Bytes kSpsExt = {0x6d, 0x01};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x33};
const Bytes kSlice = {0x41, 0x9a, 0x02};
const Bytes kAud = {0x09, 0xf0};
const Bytes kSei = {0x06, 0x05, 0x01, 0x80};
const Bytes kFiller = {0x0c, 0xff, 0xff, 0x80};

// Puts a four-byte start code before each unit. The list holds pointers, so the units have to
// outlive the call, as the constants above do.
Bytes annex_b(std::initializer_list<const Bytes*> units) {
  Bytes out;
  for (const Bytes* u : units) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), u->begin(), u->end());
  }
  return out;
}

// Builds the expected sample: a four-byte big-endian length and then the unit, so kIdr becomes 0,
// 0, 0, 5 and its five bytes. The upper two length bytes are fixed at zero, which limits a unit to
// 65535 bytes.
Bytes sample_of(const Bytes& unit) {
  Bytes s = {0, 0, static_cast<std::uint8_t>(unit.size() >> 8), static_cast<std::uint8_t>(unit.size())};
  s.insert(s.end(), unit.begin(), unit.end());
  return s;
}

// Results as they arrive, on any thread.
struct Collector {
  // Guards `results` while outputs may still arrive. Tests read the vector without it only once
  // delivery is over or when they trigger the outputs themselves.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<DecodeResult> results;

  // The returned function keeps a pointer to this collector, so the collector must outlive each
  // session that may still deliver to it.
  ResultCallback callback() {
    return [this](DecodeResult r) {
      const std::lock_guard lock(mutex);
      results.push_back(std::move(r));
      changed.notify_all();
    };
  }
  // Counts results that arrived before the call too, because the predicate is tested before
  // sleeping. Returns false after ten seconds, so a lost picture fails the test instead of hanging
  // it.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return results.size() >= n; });
  }
};

TEST(DecompressionSession, FirstParameterSetsMakeThePlatformSessionAndSlicesBecomeSamples) {
  vt::ScriptedDecompressionSessions sessions;
  Collector got;
  // No platform session exists yet: it is made during decode(), once an access unit brings
  // parameter sets.
  auto session = DecompressionSession::init_empty(sessions, {}, got.callback());
  EXPECT_FALSE(session.has_platform_session());
  // The trailing start code has no header byte after it and is left alone.
  Bytes first = annex_b({&kAud, &kSps, &kPps, &kSpsExt, &kSei, &kIdr, &kFiller});
  first.insert(first.end(), {0, 0, 1});
  ASSERT_TRUE(session.decode(first));
  ASSERT_TRUE(session.has_platform_session());
  // A later, different SPS changes nothing; four slices are four samples in order.
  ASSERT_TRUE(session.decode(annex_b({&kOtherSps, &kPps, &kSlice, &kSlice, &kIdr, &kSlice})));
  const auto record = sessions.record();
  ASSERT_EQ(record.created.size(), 1u);
  // The parameter set extension is kept with the SPS and PPS in stream order, while the delimiter,
  // SEI and filler units go neither here nor into the samples.
  EXPECT_EQ(record.created[0].format.h264_parameter_sets, (std::vector<Bytes>{kSps, kPps, kSpsExt}));
  EXPECT_EQ(record.created[0].format.nal_unit_header_length, 4);
  EXPECT_EQ(record.created[0].pixel_format, vt::kPixelFormat32BGRA);
  // One slice from the first access unit and four from the second. Sample numbers run on across
  // calls, from 0 to 4.
  ASSERT_EQ(record.samples.size(), 5u);
  const std::vector<Bytes> expected = {sample_of(kIdr), sample_of(kSlice), sample_of(kSlice), sample_of(kIdr),
                                       sample_of(kSlice)};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(record.samples[i].bytes, expected[i]) << i;
    EXPECT_EQ(record.samples[i].number, i);
  }
  EXPECT_EQ(session.samples_submitted(), 5u);
}

TEST(DecompressionSession, WithoutParameterSetsNothingIsSubmitted) {
  struct Case {
    const char* what;
    Bytes access_unit;
    bool ok;
    std::size_t created;
  };
  // Slices without parameter sets and data without a start code both fail with -12909. Parameter
  // sets alone are a success: they make the platform session and submit nothing.
  const Case cases[] = {
      {"slices alone", annex_b({&kIdr, &kSlice}), false, 0},
      {"no start code at all", kIdr, false, 0},
      {"parameter sets alone", annex_b({&kSps, &kPps}), true, 1},
  };
  for (const auto& c : cases) {
    vt::ScriptedDecompressionSessions sessions;
    auto session = DecompressionSession::init_empty(sessions, {}, [](DecodeResult) {});
    const auto r = session.decode(c.access_unit);
    EXPECT_EQ(r.has_value(), c.ok) << c.what;
    if (!r) {
      // Errors are compared by their text, so the expected one is built through the same
      // AppleError conversion.
      EXPECT_EQ(r.error().to_string(), AppleError(VideoToolboxError::from(-12909)).to_string()) << c.what;
    }
    EXPECT_EQ(sessions.record().created.size(), c.created) << c.what;
    EXPECT_TRUE(sessions.record().samples.empty()) << c.what;
  }
}

TEST(DecompressionSession, FailedCreationsReportTheirErrors) {
  {
    // An SPS without a PPS makes no format description; the attributes stay for a later try.
    vt::ScriptedDecompressionSessions sessions;
    auto session = DecompressionSession::init_empty(sessions, {}, [](DecodeResult) {});
    // The slice in this unit is lost with the failed creation. The complete unit that follows on
    // the same session therefore yields exactly one sample.
    const auto r = session.decode(annex_b({&kSps, &kIdr}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), AppleError(CoreMediaError(FormatDescriptionError::from(-12710))).to_string());
    EXPECT_TRUE(session.decode(annex_b({&kSps, &kPps, &kIdr})));
    EXPECT_EQ(sessions.record().samples.size(), 1u);
  }
  {
    // The parameter sets are fine here and the platform refuses the session, so its own status
    // must come through and no half-made session may remain.
    vt::ScriptedDecompressionSessions sessions({.create_status = -12906});
    auto session = DecompressionSession::init_empty(sessions, {}, [](DecodeResult) {});
    const auto r = session.decode(annex_b({&kSps, &kPps, &kIdr}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), AppleError(VideoToolboxError::from(-12906)).to_string());
    EXPECT_FALSE(session.has_platform_session());
  }
}

vt::PixelBuffer image(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_row) {
  vt::PixelBuffer b{width, height, bytes_per_row, Bytes(height * bytes_per_row)};
  // With a stride of 7680 the term i * 7 repeats on each row, since 7680 * 7 is a multiple of 256.
  // Adding i / 7680 raises each row by one, so that swapped or shifted rows are noticed.
  for (std::size_t i = 0; i < b.storage.size(); ++i) b.storage[i] = static_cast<std::uint8_t>(i * 7 + i / 7680);
  return b;
}

TEST(DecompressionSession, OutputsBecomePicturesOrErrors) {
  // Unpadded rows come out whole; padded rows are packed to width × 4.
  const auto whole = DecompressionSession::convert_output(0, image(1920, 1080, 7680));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->data, image(1920, 1080, 7680).storage);
  EXPECT_EQ((std::array{whole->width, whole->height, whole->bytes_per_row}), (std::array<std::size_t, 3>{1920, 1080, 7680}));

  // Each row carries 64 bytes beyond its 7680 bytes of pixels, and these must not appear in the
  // packed result.
  const auto padded_image = image(1920, 1080, 7744);
  const auto packed = DecompressionSession::convert_output(0, padded_image);
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->bytes_per_row, 7680u);
  ASSERT_EQ(packed->data.size(), 7680u * 1080);
  // The first row checks the start, the second that the source advances by 7744 and the target by
  // 7680, and the last that no offset builds up over the picture.
  for (std::size_t r : {std::size_t{0}, std::size_t{1}, std::size_t{1079}}) {
    EXPECT_TRUE(std::equal(packed->data.begin() + static_cast<long>(r * 7680), packed->data.begin() + static_cast<long>(r * 7680 + 7680),
                           padded_image.storage.begin() + static_cast<long>(r * 7744)))
        << r;
  }

  struct Case {
    const char* what;
    std::int32_t status;
    std::optional<vt::PixelBuffer> image;
    std::string text;
  };
  // The first case has a width and height but no bytes, so emptiness is judged by the data. The
  // last claims four rows of 300 bytes and holds 900: even a final row of only 64 × 4 bytes would
  // end at 1156.
  const Case cases[] = {
      {"zero size", 0, vt::PixelBuffer{1920, 1080, 7680, {}}, "CVPixelBuffer has an invalid size of zero."},
      {"no image", 0, std::nullopt, "CVPixelBuffer has an invalid size of zero."},
      {"decoding failed", -12909,  std::nullopt, AppleError::non_recoverable(VideoToolboxError::from(-12909)).to_string()},
      {"rows past the data", 0, vt::PixelBuffer{64, 4, 300, Bytes(300 * 3)},
       AppleError::non_recoverable(VideoToolboxError::from(-12909)).to_string()},
  };
  for (const auto& c : cases) {
    const auto r = DecompressionSession::convert_output(c.status, c.image);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().to_string(), c.text) << c.what;
  }
  // Checks the flag itself, which the comparison by text above does not cover.
  EXPECT_TRUE(DecompressionSession::convert_output(-12909, std::nullopt).error().is_non_recoverable());
}

TEST(DecompressionSession, EachSessionDeliversOnlyToItsOwnFunction) {
  vt::ScriptedDecompressionSessions sessions;
  Collector a, b;
  auto first = DecompressionSession::init_empty(sessions, {}, a.callback());
  auto second = DecompressionSession::init_empty(sessions, {}, b.callback());
  ASSERT_TRUE(first.decode(annex_b({&kSps, &kPps, &kIdr})));
  ASSERT_TRUE(second.decode(annex_b({&kSps, &kPps, &kIdr, &kSlice})));
  // Each call plays the platform delivering status, image and sample number to one session, on
  // this thread, so the results can be read at once. Session 1 gets sample 1 before sample 0, and
  // the results must keep that arrival order and the numbers given.
  sessions.output(1)(0, image(16, 16, 64), 1);
  sessions.output(0)(0, image(8, 8, 32), 0);
  sessions.output(1)(-12909, std::nullopt, 0);
  ASSERT_EQ(a.results.size(), 1u);
  EXPECT_EQ(a.results[0].result->width, 8u);
  ASSERT_EQ(b.results.size(), 2u);
  EXPECT_EQ(b.results[0].sample, 1u);
  EXPECT_EQ(b.results[0].result->width, 16u);
  EXPECT_EQ(b.results[1].sample, 0u);
  EXPECT_FALSE(b.results[1].result);
  // A replaced function gets what follows; a dropped session's late output reaches no one.
  Collector c;
  first.set_callback(c.callback());
  sessions.output(0)(0, image(8, 8, 32), 0);
  EXPECT_EQ(c.results.size(), 1u);
  { auto gone = std::move(first); }
  sessions.output(0)(0, image(8, 8, 32), 0);
  EXPECT_EQ(c.results.size(), 1u);
}

// Access units of the compression session on libx264, one per frame; from frame `rates_from` on
// (none: never) the session runs at a set average rate and limit instead of its own quality.
std::vector<Bytes> encoded_stream(int width, int height, int frames, std::optional<int> rates_from = std::nullopt) {
  vt::LibavcodecCompressionSessions encoders;
  auto session = compression::CompressionSession::create(encoders, width, height, vt::kPixelFormat32BGRA);
  EXPECT_TRUE(session);
  std::vector<Bytes> units;
  session->set_callback([&](compression::EncodeResult r) {
    if (r) units.push_back(std::move(*r));
  });
  for (int i = 0; i < frames; ++i) {
    // An empty optional compares unequal to each frame index, so without a value the rates are
    // never set.
    if (rates_from == i) {
      EXPECT_TRUE(session->set_soft_limit_avg_bitrate(8'000'000));
      EXPECT_TRUE(session->set_data_limits(2'000'000, 1.0F));
    }
    const auto pixels = test_support::test_pattern(width, height, i);
    EXPECT_TRUE(session->encode(width, height, width * 4, pixels));
  }
  return units;
}

// Also when the rates are first set mid-stream: the encoder then starts over with a key frame,
// whose parameter sets the session, made from the first ones, must still decode.
class DecodesOnLibavcodec : public ::testing::TestWithParam<std::optional<int>> {};

// Runs the test with no rates and with rates set before the third of four frames, so that the
// second run has two frames on each side of the change.
INSTANTIATE_TEST_SUITE_P(DecompressionSession, DecodesOnLibavcodec, ::testing::Values(std::nullopt, 2));

TEST_P(DecodesOnLibavcodec, TheCompressionSessionsStream) {
  // The moving block starts at row 200, so at 192 rows these pictures hold only the gradient,
  // which shifts slightly from frame to frame.
  constexpr int kWidth = 320, kHeight = 192, kFrames = 4;
  const auto units = encoded_stream(kWidth, kHeight, kFrames, GetParam());
  ASSERT_EQ(units.size(), static_cast<std::size_t>(kFrames));
  vt::LibavcodecDecompressionSessions sessions;
  Collector got;
  // Each picture names a sample of its own access unit (x264 may cut a picture into slices).
  std::vector<std::uint64_t> first_sample;
  {
    auto session = DecompressionSession::init_empty(sessions, {}, got.callback());
    for (const auto& unit : units) {
      // Noted before each unit is decoded, this is the number its first slice will get. If the
      // first unit had two slices and the second one, the entries would begin 0, 2, 3.
      first_sample.push_back(session.samples_submitted());
      ASSERT_TRUE(session.decode(unit));
    }
    // One entry more than there are frames closes the range of the last unit, which the loop below
    // reads as i + 1.
    first_sample.push_back(session.samples_submitted());
    // The wait has to happen while the session is alive, because output that arrives after it is
    // dropped is not delivered.
    ASSERT_TRUE(got.wait_for(kFrames));
  }
  ASSERT_EQ(got.results.size(), static_cast<std::size_t>(kFrames));
  for (int i = 0; i < kFrames; ++i) {
    const auto& r = got.results[static_cast<std::size_t>(i)];
    // The sample must lie in the half-open range of unit i, which also requires the pictures to
    // arrive in the order of their frames.
    EXPECT_GE(r.sample, first_sample[static_cast<std::size_t>(i)]);
    EXPECT_LT(r.sample, first_sample[static_cast<std::size_t>(i) + 1]);
    ASSERT_TRUE(r.result) << r.result.error().to_string();
    EXPECT_EQ(r.result->width, static_cast<std::size_t>(kWidth));
    EXPECT_EQ(r.result->height, static_cast<std::size_t>(kHeight));
    EXPECT_EQ(r.result->bytes_per_row, static_cast<std::size_t>(kWidth * 4));
    const auto source = test_support::test_pattern(kWidth, kHeight, i);
    ASSERT_EQ(r.result->data.size(), source.size());
    double error = 0;
    for (std::size_t p = 0; p < source.size(); p += 4) {
      // Sums the absolute differences of the three colour bytes and leaves alpha out. The mean is
      // taken over 320 × 192 × 3 = 184320 values, and a lossy codec makes a tolerance necessary.
      for (std::size_t c = 0; c < 3; ++c) error += std::abs(int(source[p + c]) - int(r.result->data[p + c]));
    }
    EXPECT_LT(error / double(source.size() / 4 * 3), 16.0) << i;  // a wrong picture is off by far more
  }
}

TEST(DecompressionSession, AvcConfigurationRecord) {
  const vt::FormatDescription format{{kSps, kPps, kSpsExt}, 4};
  // After the leading 1, three bytes are copied from the SPS behind its header: 0x42, 0x00, 0x1e.
  // 0xff carries the length size minus one, 3, in its low two bits, and 0xe1 the SPS count in its
  // low five. Each set follows a two-byte length, and the extension is not written.
  const Bytes expected = {1, 0x42, 0x00, 0x1e, 0xff, 0xe1, 0, 5, 0x67, 0x42, 0x00, 0x1e, 0xab, 1, 0, 4, 0x68, 0xce, 0x38, 0x80};
  EXPECT_EQ(vt::avc_configuration_record(format), expected);
  // No record can be made without a PPS, nor from an SPS of two bytes, which is too short to
  // supply the three bytes copied above.
  EXPECT_FALSE(vt::avc_configuration_record(vt::FormatDescription{{kSps}, 4}));
  EXPECT_FALSE(vt::avc_configuration_record(vt::FormatDescription{{Bytes{0x67, 0x42}, kPps}, 4}));
}

}  // namespace
}  // namespace apple_api::video_toolbox::decompression
