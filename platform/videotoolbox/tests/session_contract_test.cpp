// The scripted session fakes against the libavcodec sessions they stand for, each contract run over
// both: what creation refuses, how property writes are answered, when a session has a pool and
// takes frames, the layout of the pool's buffers, and the shape of each frame's output (the
// scripted session given outputs made as its own helper makes them). Decompression: the parameter
// sets a session cannot start from, and that no picture arrives once the session is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/videotoolbox/libavcodec_compression_sessions.h"
#include "platform/videotoolbox/libavcodec_decompression_sessions.h"
#include "platform/videotoolbox/scripted_compression_sessions.h"
#include "platform/videotoolbox/scripted_decompression_sessions.h"
#include "platform/testing/contract.h"

namespace platform::videotoolbox {
namespace {

using Bytes = std::vector<std::uint8_t>;

using platform::contract::Implementation;
using platform::contract::nameOf;

// The thread is kept because the contract also covers where the callback runs: the per-frame test
// compares it with its own thread's id.
struct Output {
  OSStatus status = kNoErr;
  std::optional<SampleBuffer> sample;
  std::thread::id thread;
};

// A session's outputs, as its callback received them.
struct Outputs {
  std::mutex mutex;
  std::vector<Output> received;
  // The callback captures `this`, so the object must outlive the session it is given to. The tests
  // declare Outputs before the session, and locals are destroyed in reverse order.
  OutputCallback callback() {
    return [this](OSStatus status, std::uint32_t, std::optional<SampleBuffer> sample) {
      std::lock_guard lock(mutex);
      received.push_back({status, std::move(sample), std::this_thread::get_id()});
    };
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return received.size();
  }
};

// A moving gradient, so that frames differ.
void paint(PixelBuffer& buffer, int index) {
  for (std::uint64_t y = 0; y < buffer.height; ++y) {
    for (std::uint64_t x = 0; x < buffer.width; ++x) {
      // Steps rows by the stride, since a pool may pad them: at width 100 the pixels take 400
      // bytes and the next row starts at 448.
      std::uint8_t* p = buffer.storage.data() + y * buffer.bytes_per_row + x * 4;
      // One step of `index` adds 8, as much as moving 4 pixels to the right. The cast keeps the
      // low 8 bits, so x = 130 at index 0 gives 260, stored as 4.
      p[0] = static_cast<std::uint8_t>(x * 2 + static_cast<std::uint64_t>(index) * 8);
      p[1] = static_cast<std::uint8_t>(y * 3);
      p[2] = static_cast<std::uint8_t>((x + y) ^ static_cast<std::uint64_t>(index));
      p[3] = 0xFF;
    }
  }
}

// ---- Compression.

constexpr std::int32_t kWidth = 160;
// 160 × 96 is a whole number of 16 × 16 macroblocks, 10 by 6, and a row of 640 bytes is already a
// multiple of 64, so buffers built by hand with kWidth * 4 have the stride the pool would give.
constexpr std::int32_t kHeight = 96;
constexpr int kFrames = 6;
// Has to lie from 1 to kFrames - 1: frame 0 is a key frame without being forced, and a larger
// index would never be submitted.
constexpr int kForcedFrame = 4;

// The scripted factory is given the outputs of `kFrames` frames, as its helper makes them: a key
// frame with its parameter sets, then frames that are not sync, the forced one a key frame again.
std::shared_ptr<CompressionSessions> scripted_compression() {
  // The tests look at the low five bits of the first byte, the NAL unit type: 0x67 & 0x1F is 7, an
  // SPS, and 0x68 & 0x1F is 8, a PPS. The compression fake does not parse the sets.
  const Bytes sps = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80};
  const Bytes pps = {0x68, 0xCE, 0x0F, 0x2C, 0x80};
  ScriptedCompressionSessions::Script script;
  for (int i = 0; i < kFrames; ++i) {
    // The per-frame test works out `key` by this same condition, so the two have to change
    // together.
    const bool key = i == 0 || i == kForcedFrame;
    // 0x65 & 0x1F is 5, the slice of a key frame, and 0x41 & 0x1F is 1, any other slice. The frame
    // index as last byte makes each output different.
    const Bytes slice = {static_cast<std::uint8_t>(key ? 0x65 : 0x41), 0x88, static_cast<std::uint8_t>(i)};
    // The sets go with non-key frames too, because the per-frame test expects a format description
    // with two sets on each output.
    script.outputs.push_back({kNoErr, 0, make_sample({slice}, key, {sps, pps})});
  }
  return std::make_shared<ScriptedCompressionSessions>(std::move(script));
}

using MadeCompression = std::shared_ptr<CompressionSessions>;
class CompressionContract : public ::testing::TestWithParam<Implementation<MadeCompression>> {
 protected:
  // ASSERT macros work only in functions returning void, so a failed creation is reported with
  // EXPECT and a null pointer; each caller then stops on its own ASSERT_NE.
  std::unique_ptr<CompressionSession> create(Outputs& outputs, SessionParameters params = {kWidth, kHeight}) {
    auto made = sessions_->create(params, outputs.callback());
    EXPECT_TRUE(made) << (made ? 0 : made.error());
    return made ? std::move(*made) : nullptr;
  }
  // GoogleTest builds a new fixture for each test, so each one gets its own factory and, for the
  // fake, a full queue of outputs.
  MadeCompression sessions_ = GetParam().make();
};

// Each refused case changes one thing in the accepted first case, so a wrong answer points at that
// one parameter.
TEST_P(CompressionContract, CreationRefusesWhatNoEncoderTakes) {
  struct Case {
    const char* what;
    SessionParameters params;
    OSStatus status;
  } cases[] = {
      {"a BGRA size", {kWidth, kHeight}, kNoErr},
      {"no width", {0, kHeight}, kParameterErr},
      {"no height", {kWidth, 0}, kParameterErr},
      {"a negative width", {-16, kHeight}, kParameterErr},
      {"another pixel format", {kWidth, kHeight, 0x34323076 /* '420v' */}, kParameterErr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto made = sessions_->create(c.params, [](OSStatus, std::uint32_t, std::optional<SampleBuffer>) {});
    // Turns the result into one status, so accepted and refused cases share a single comparison.
    EXPECT_EQ(made ? kNoErr : made.error(), c.status);
  }
}

// Both the type and the range of a value matter: a bit rate of -1 has the right type but is out of
// range, and 2.0e6F is a plausible number in the wrong type. Both give kParameterErr.
TEST_P(CompressionContract, PropertyWritesAreAnsweredAlike) {
  Outputs outputs;
  auto session = create(outputs);
  ASSERT_NE(session, nullptr);
  namespace k = property_key;
  struct Case {
    std::string_view key;
    PropertyValue value;
    OSStatus status;
  } cases[] = {
      {k::kRealTime, true, kNoErr},
      {k::kRealTime, std::int32_t{1}, kParameterErr},
      {k::kAllowFrameReordering, false, kNoErr},
      {k::kAllowFrameReordering, true, kPropertyNotSupportedErr},
      {k::kProfileLevel, std::string("H264_Main_AutoLevel"), kNoErr},
      {k::kProfileLevel, std::string("H264_High_4_1"), kNoErr},
      {k::kProfileLevel, std::string("H264_ConstrainedHigh_AutoLevel"), kPropertyNotSupportedErr},
      {k::kProfileLevel, true, kPropertyNotSupportedErr},
      {k::kAverageBitRate, std::int32_t{2'000'000}, kNoErr},
      {k::kAverageBitRate, std::int32_t{-1}, kParameterErr},
      {k::kAverageBitRate, 2.0e6F, kParameterErr},
      {k::kDataRateLimits, std::vector<std::int32_t>{250'000, 1}, kNoErr},
      {k::kDataRateLimits, std::vector<std::int32_t>{250'000}, kParameterErr},
      {k::kDataRateLimits, std::vector<std::int32_t>{250'000, 0}, kParameterErr},
      {k::kExpectedFrameRate, 60.0F, kPropertyNotSupportedErr},
      {k::kMaxKeyFrameInterval, std::int32_t{120}, kPropertyNotSupportedErr},
      {k::kMaxFrameDelayCount, std::int32_t{0}, kPropertyNotSupportedErr},
      {"NoSuchProperty", true, kPropertyNotSupportedErr},
  };
  for (const Case& c : cases) {
    // The index of the variant's alternative tells apart cases that write values of different
    // types to one key.
    SCOPED_TRACE(std::string(c.key) + " #" + std::to_string(c.value.index()));
    EXPECT_EQ(session->set_property(c.key, c.value), c.status);
  }
}

TEST_P(CompressionContract, APoolAndFramesOnlyAfterPreparation) {
  Outputs outputs;
  auto session = create(outputs);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->pixel_buffer_pool(), nullptr);
  // Size, stride and storage are all right for this session, so the missing preparation is the one
  // reason left to refuse the frame.
  PixelBuffer early{kWidth, kHeight, kWidth * 4, Bytes(std::size_t{kWidth} * 4 * kHeight)};
  EXPECT_EQ(session->encode_frame(std::move(early), {0, 60}, {}), kInvalidSessionErr);
  ASSERT_EQ(session->prepare_to_encode_frames(), kNoErr);
  ASSERT_NE(session->pixel_buffer_pool(), nullptr);
  // The frame refused earlier was not kept: preparing the session afterwards gives no output for
  // it.
  EXPECT_EQ(outputs.size(), 0u);
}

TEST_P(CompressionContract, PoolBuffersHaveTheSessionsSizeAndAlignedRows) {
  // The widths cover the rounding: 2 needs 8 bytes and gets 64, 16 needs exactly 64, 100 needs 400
  // and gets 448, and 1000 needs 4000 and gets 4032.
  for (const std::int32_t width : {2, 16, 100, 1000}) {
    SCOPED_TRACE(width);
    Outputs outputs;
    auto session = create(outputs, {width, 10});
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session->prepare_to_encode_frames(), kNoErr);
    auto buffer = session->pixel_buffer_pool()->create_pixel_buffer();
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->width, std::uint64_t(width));
    EXPECT_EQ(buffer->height, 10u);
    // Rows 64 bytes apart at least, the least such stride that holds a row.
    EXPECT_EQ(buffer->bytes_per_row % 64, 0u);
    EXPECT_GE(buffer->bytes_per_row, std::uint64_t(width) * 4);
    // With the two checks above, this strict bound leaves one possible stride. For width 100 it
    // must be a multiple of 64 from 400 to 463, which is 448.
    EXPECT_LT(buffer->bytes_per_row, std::uint64_t(width) * 4 + 64);
    EXPECT_EQ(buffer->data_size(), buffer->bytes_per_row * 10);
  }
}

// Each buffer breaks one condition and keeps the others. The narrower one still has full rows and
// storage, and the last has 61439 bytes where 640 * 96 = 61440 are needed.
TEST_P(CompressionContract, ABufferOfAnotherSizeIsRefused) {
  Outputs outputs;
  auto session = create(outputs);
  ASSERT_NE(session, nullptr);
  ASSERT_EQ(session->prepare_to_encode_frames(), kNoErr);
  struct Case {
    const char* what;
    PixelBuffer buffer;
  } cases[] = {
      {"narrower", {kWidth - 2, kHeight, kWidth * 4, Bytes(std::size_t{kWidth} * 4 * kHeight)}},
      {"taller", {kWidth, kHeight + 2, kWidth * 4, Bytes(std::size_t{kWidth} * 4 * (kHeight + 2))}},
      {"short of bytes", {kWidth, kHeight, kWidth * 4, Bytes(std::size_t{kWidth} * 4 * kHeight - 1)}},
  };
  // Taken by non-const reference because each buffer is moved into encode_frame.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(session->encode_frame(std::move(c.buffer), {0, 60}, {}), kParameterErr);
  }
  // A refusal must come as the return value alone, with no call of the output callback.
  EXPECT_EQ(outputs.size(), 0u);
}

// The NAL unit types of a sample's data, read behind their 4-byte lengths.
std::vector<int> unit_types(const Bytes& data) {
  // Walks from one length to the next. The bytes 00 00 00 03 65 88 00 give length 3 and type 0x65
  // & 0x1F = 5, then i becomes 7 and the loop ends.
  std::vector<int> types;
  for (std::size_t i = 0; i + 4 <= data.size();) {
    // Widened to size_t before shifting, so a first length byte of 0x80 or more does not shift
    // into the sign bit of an int.
    const std::size_t length = std::size_t{data[i]} << 24 | std::size_t{data[i + 1]} << 16 |
                               std::size_t{data[i + 2]} << 8 | data[i + 3];
    // A zero length leaves no header byte to read, and a length past the end would read outside
    // the data. The -1 is neither 5 nor 1, so the caller's check of the types fails on it.
    if (length == 0 || i + 4 + length > data.size()) return {-1};
    types.push_back(data[i + 4] & 0x1F);
    i += 4 + length;
  }
  return types;
}

TEST_P(CompressionContract, EachFrameGivesOneOutputOnTheCallingThreadBeforeEncodeReturns) {
  Outputs outputs;
  auto session = create(outputs);
  ASSERT_NE(session, nullptr);
  ASSERT_EQ(session->prepare_to_encode_frames(), kNoErr);
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    auto buffer = session->pixel_buffer_pool()->create_pixel_buffer();
    ASSERT_TRUE(buffer);
    paint(*buffer, i);
    // The third argument asks for a key frame at kForcedFrame alone; the key frame at 0 has to
    // come without asking.
    ASSERT_EQ(session->encode_frame(std::move(*buffer), {i, 60}, {i == kForcedFrame}), kNoErr);
    // Checked inside the loop: a session that held frames back and delivered them later would pass
    // a count taken at the end but fails here.
    ASSERT_EQ(outputs.size(), std::size_t(i + 1));
  }
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    // Read without the mutex: the encode calls have returned, and the contract has the callback
    // run inside them.
    const Output& output = outputs.received[std::size_t(i)];
    EXPECT_EQ(output.thread, std::this_thread::get_id());
    EXPECT_EQ(output.status, kNoErr);
    ASSERT_TRUE(output.sample);
    const SampleBuffer& sample = *output.sample;
    EXPECT_TRUE(sample.valid && sample.data_ready);
    const bool key = i == 0 || i == kForcedFrame;
    // A key frame has no attachments; any other says it is not a sync sample.
    if (key) {
      EXPECT_FALSE(sample.attachments);
    } else {
      // Asserted before front() is called, which needs an attachments array with at least one
      // entry.
      ASSERT_TRUE(sample.attachments && !sample.attachments->empty());
      EXPECT_TRUE(sample.attachments->front().not_sync);
    }
    ASSERT_TRUE(sample.format_description);
    const FormatDescription& format = *sample.format_description;
    // unit_types reads 4-byte lengths, so its result below means something only if this holds.
    EXPECT_EQ(format.nal_unit_header_length, 4);
    ASSERT_EQ(format.h264_parameter_sets.size(), 2u);
    // at() throws on an empty set, where operator[] would read past its end.
    EXPECT_EQ(format.h264_parameter_sets[0].at(0) & 0x1F, 7) << "an SPS first";
    EXPECT_EQ(format.h264_parameter_sets[1].at(0) & 0x1F, 8) << "then a PPS";
    ASSERT_TRUE(sample.data_buffer);
    // The data holds the picture's slices only: the parameter sets and the encoder's own SEI stay out.
    const auto types = unit_types(sample.data_buffer->bytes);
    ASSERT_FALSE(types.empty());
    // In H.264, type 5 is a slice of an IDR picture and type 1 a slice of any other, so the forced
    // frame has to be a real IDR and not merely lack the attachment.
    for (const int type : types) EXPECT_EQ(type, key ? 5 : 1);
  }
}

INSTANTIATE_TEST_SUITE_P(LibavcodecAndScripted, CompressionContract,
                         ::testing::Values(Implementation<MadeCompression>{"Libavcodec",
                                                                           [] {
                                                                             // Built inside the lambda, so the backend is made
                                                                             // when a test's fixture asks for it and not when the
                                                                             // suite is registered.
                                                                             return MadeCompression(std::make_shared<LibavcodecCompressionSessions>(
                                                                                 LibavcodecOptions{1}));
                                                                           }},
                                           Implementation<MadeCompression>{"Scripted", scripted_compression}),
                         nameOf<MadeCompression>);

// ---- Decompression.

// The parameter sets and first sample of a real stream of `kWidth` × `kHeight`.
struct Stream {
  FormatDescription format;
  std::vector<Bytes> samples;
};
// The local static is filled on the first call and shared afterwards, so the encoding runs once
// per process. The fake's tests use it too: it refuses the parameters the real sessions refuse, so
// it needs real parameter sets.
const Stream& real_stream() {
  static const Stream stream = [] {
    Stream made;
    // Declared before the session, whose callback points at it, so that it is destroyed after it.
    Outputs outputs;
    LibavcodecCompressionSessions sessions(LibavcodecOptions{1});
    auto session = sessions.create({kWidth, kHeight}, outputs.callback());
    // On failure the stream stays empty; the tests that use it assert its sets or samples first,
    // so they stop there.
    if (!session || (*session)->prepare_to_encode_frames() != kNoErr) return made;
    for (int i = 0; i < 3; ++i) {
      auto buffer = (*session)->pixel_buffer_pool()->create_pixel_buffer();
      paint(*buffer, i);
      (void)(*session)->encode_frame(std::move(*buffer), {i, 60}, {});
    }
    for (const Output& output : outputs.received) {
      if (!output.sample || !output.sample->data_buffer) continue;
      // The description comes from the first sample that has data, while the bytes of each such
      // sample are kept, in encoding order.
      if (made.format.h264_parameter_sets.empty()) made.format = *output.sample->format_description;
      made.samples.push_back(output.sample->data_buffer->bytes);
    }
    return made;
  }();
  return stream;
}

struct Picture {
  OSStatus status = kNoErr;
  std::optional<PixelBuffer> image;
  std::uint64_t number = 0;
};

// A session's pictures, and whether any came after its destructor returned.
struct Pictures {
  std::mutex mutex;
  std::vector<Picture> received;
  // Atomic because the output may run on a decoding thread while the test thread sets the flag.
  std::atomic<bool> session_gone{false};
  std::atomic<int> after_gone{0};
  DecompressionOutput output() {
    return [this](OSStatus status, std::optional<PixelBuffer> image, std::uint64_t number) {
      // Tested before the lock is taken, so a call that arrives late is counted even if it then
      // has to wait for the mutex.
      if (session_gone) ++after_gone;
      std::lock_guard lock(mutex);
      received.push_back({status, std::move(image), number});
    };
  }
};

// Decompression sessions and how a picture of a sample reaches a session's output: the real
// decoder needs nothing; with the scripted fake, the test plays the decoding thread and answers
// the samples the fake recorded.
struct DecompressionUnderTest {
  std::shared_ptr<DecompressionSessions> sessions;
  // Has to be called while the session lives, since the fake drops an answer given after its
  // destruction.
  std::function<void()> decode_queued;
  // A decoding thread that outlived its session answers the last sample once more.
  std::function<void()> answer_late;
};
class DecompressionContract : public ::testing::TestWithParam<Implementation<DecompressionUnderTest>> {
 protected:
  DecompressionUnderTest under_ = GetParam().make();
};

// The cases start from sets a real encoder made, so a refusal comes from the one thing changed: a
// missing set, an SPS cut to 2 bytes, another length size or another pixel format.
TEST_P(DecompressionContract, CreationRefusesWhatTheDecoderCannotStartFrom) {
  const Stream& stream = real_stream();
  // Also guards the two references below, which index into the sets.
  ASSERT_EQ(stream.format.h264_parameter_sets.size(), 2u) << "the encoder gave no parameter sets";
  const Bytes& sps = stream.format.h264_parameter_sets[0];
  const Bytes& pps = stream.format.h264_parameter_sets[1];
  struct Case {
    const char* what;
    DecompressionParameters params;
    OSStatus status;
  } cases[] = {
      {"the stream's sets", {stream.format}, kNoErr},
      {"no sets", {FormatDescription{{}, 4}}, kVideoDecoderBadDataErr},
      {"no PPS", {FormatDescription{{sps}, 4}}, kVideoDecoderBadDataErr},
      {"no SPS", {FormatDescription{{pps}, 4}}, kVideoDecoderBadDataErr},
      {"an SPS cut short", {FormatDescription{{Bytes(sps.begin(), sps.begin() + 2), pps}, 4}}, kVideoDecoderBadDataErr},
      {"2-byte lengths", {FormatDescription{{sps, pps}, 2}}, kVideoDecoderBadDataErr},
      {"another pixel format", {stream.format, 0x34323076 /* '420v' */}, kVideoDecoderBadDataErr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto made = under_.sessions->create(c.params, [](OSStatus, std::optional<PixelBuffer>, std::uint64_t) {});
    EXPECT_EQ(made ? kNoErr : made.error(), c.status);
  }
}

// The inner block ends the session's life at a known point: pictures must arrive before its
// closing brace and none after. `pictures` is declared outside it, because the output function
// still refers to it.
TEST_P(DecompressionContract, PicturesCarryTheirSampleNumbersAndNoneComesOnceTheSessionIsGone) {
  const Stream& stream = real_stream();
  ASSERT_FALSE(stream.samples.empty());
  Pictures pictures;
  {
    auto session = under_.sessions->create({stream.format}, pictures.output());
    ASSERT_TRUE(session);
    for (std::size_t i = 0; i < stream.samples.size(); ++i) {
      // Numbers start at 10, so a session that counted samples itself from 0 would not match:
      // three samples come back as 10, 11 and 12.
      EXPECT_EQ((*session)->decode_frame(stream.samples[i], 10 + i), kNoErr);
    }
    under_.decode_queued();
  }
  // Set once the destructor has returned, so pictures delivered while it was still running are not
  // counted as late.
  pictures.session_gone = true;
  under_.answer_late();
  // Gives a stray decoding thread 20 ms to deliver something. Nothing signals that no picture will
  // come, so the test can only wait a while.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(pictures.after_gone, 0);
  std::lock_guard lock(pictures.mutex);
  // Requires each sample's picture by now, and shows that the late answer was not added as one
  // more.
  ASSERT_EQ(pictures.received.size(), stream.samples.size());
  for (std::size_t i = 0; i < pictures.received.size(); ++i) {
    SCOPED_TRACE(i);
    const Picture& picture = pictures.received[i];
    EXPECT_EQ(picture.status, kNoErr);
    EXPECT_EQ(picture.number, 10 + i);
    ASSERT_TRUE(picture.image);
    EXPECT_EQ(picture.image->width, std::uint64_t(kWidth));
    EXPECT_EQ(picture.image->height, std::uint64_t(kHeight));
    // A lower bound and not an equality, so a backend may allocate more than its rows need.
    EXPECT_GE(picture.image->data_size(), picture.image->bytes_per_row * kHeight);
  }
}

DecompressionUnderTest scripted_decompression() {
  // Kept as the concrete type: the struct returned below exposes the interface, which tests use
  // for creation, while the lambdas need record() and output().
  auto sessions = std::make_shared<ScriptedDecompressionSessions>();
  // Answers every recorded sample not answered yet with a picture of the stream's size.
  auto answered = std::make_shared<std::size_t>(0);
  // Uses the session index stored with the sample to find the output function, so the answer goes
  // to the session that was given that sample.
  auto answer = [sessions](const ScriptedDecompressionSessions::Sample& sample) {
    PixelBuffer image{kWidth, kHeight, kWidth * 4, Bytes(std::size_t{kWidth} * 4 * kHeight)};
    sessions->output(sample.session)(kNoErr, std::move(image), sample.number);
  };
  return {sessions,
          [sessions, answered, answer] {
            // A copy of the record, so the loop runs without the state's mutex while the answers
            // call back into the test.
            const auto record = sessions->record();
            // The count is behind a shared_ptr, so copies of this std::function advance the same
            // one, and a second call answers just the samples added since the first.
            for (; *answered < record.samples.size(); ++*answered) answer(record.samples[*answered]);
          },
          [sessions, answer] { answer(sessions->record().samples.back()); }};
}

INSTANTIATE_TEST_SUITE_P(
    LibavcodecAndScripted, DecompressionContract,
    ::testing::Values(Implementation<DecompressionUnderTest>{"Libavcodec",
                                                             [] {
                                                               // Both hooks are empty because the real decoder
                                                               // delivers its pictures itself.
                                                               return DecompressionUnderTest{std::make_shared<LibavcodecDecompressionSessions>(),
                                                                                             [] {}, [] {}};
                                                             }},
                      Implementation<DecompressionUnderTest>{"Scripted", scripted_decompression}),
    nameOf<DecompressionUnderTest>);

}  // namespace
}  // namespace platform::videotoolbox
