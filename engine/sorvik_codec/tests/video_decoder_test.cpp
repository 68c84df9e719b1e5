// The H.264 decoder: access units in, BGRA frames or errors out through each decoder's own queue
// of 4, late pictures passed over; on the scripted fake and on libavcodec with the compression
// session's streams.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "apple_api/test_support/test_pattern.h"
#include "apple_api/video_toolbox/compression.h"
#include "platform/videotoolbox/libavcodec_compression_sessions.h"
#include "platform/videotoolbox/libavcodec_decompression_sessions.h"
#include "platform/videotoolbox/scripted_decompression_sessions.h"
#include "sorvik_codec/video_decoder/apple.h"

namespace sorvik_codec::video_decoder {
namespace {

namespace vt = platform::videotoolbox;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The type of each unit is the low five bits of the byte after 0, 0, 0, 1: 0x67 gives 7 (sequence
// parameter set), 0x68 gives 8 (picture parameter set), 0x65 gives 5 (IDR slice). Together they
// are enough to start a decoder that has seen nothing yet.
const Bytes kParameterSetsAndIdr = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e, 0xab, 0, 0, 0, 1, 0x68, 0xce, 0x38, 0x80,
                                    0, 0, 0, 1, 0x65, 0x88, 0x84};
// 0x41 gives type 1, a slice that is not an IDR and brings no parameter sets, so a decoder accepts
// it only after the unit above.
const Bytes kSlice = {0, 0, 0, 1, 0x41, 0x9a, 0x02};

// The size counts whole rows, padding included: 1080 rows of 7744 bytes give 8,363,520 bytes,
// though the pixels fill just 7680 of each row.
vt::PixelBuffer image(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_row) {
  return vt::PixelBuffer{width, height, bytes_per_row, Bytes(height * bytes_per_row, 0x5A)};
}

TEST(VideoDecoder, ErrorTexts) {
  using Kind = VideoDecoderError::Kind;
  EXPECT_EQ(VideoDecoderError(Kind::FailedToInitialize).to_string(), "failed to initialize the decoder");
  EXPECT_EQ(VideoDecoderError(Kind::EmptyDataStream).to_string(), "data stream is empty");
  EXPECT_EQ(VideoDecoderError(Kind::NoCompleteFrame).to_string(), "no complete frame is ready");
  EXPECT_EQ(VideoDecoderError(Kind::Unknown).to_string(), "unknown error occurred while trying to decode");
  EXPECT_EQ(VideoDecoderError::internal_api_error(apple_api::AppleError::invalid_size_zero()).to_string(),
            "error occurred in internal api call - CVPixelBuffer has an invalid size of zero.");
}

TEST(VideoDecoder, SubmissionsAndTheirErrors) {
  vt::ScriptedDecompressionSessions sessions;
  auto decoder = VideoDecoder::create(sessions);
  ASSERT_TRUE(decoder);
  const auto empty = decoder->decode({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), VideoDecoderError::Kind::EmptyDataStream);
  // Must come before any unit with parameter sets, because the session is made from those and
  // would then exist.
  const auto no_sets = decoder->decode(kSlice);
  ASSERT_FALSE(no_sets);
  EXPECT_EQ(no_sets.error().to_string(),
            "error occurred in internal api call - " + apple_api::AppleError(apple_api::VideoToolboxError::from(-12909)).to_string());
  // Neither refused call may have reached the backend; the single sample counted below is the
  // accepted unit.
  EXPECT_TRUE(sessions.record().samples.empty());
  ASSERT_TRUE(decoder->decode(kParameterSetsAndIdr));
  ASSERT_EQ(sessions.record().created.size(), 1u);
  EXPECT_EQ(sessions.record().created[0].pixel_format, vt::kPixelFormat32BGRA);
  EXPECT_EQ(sessions.record().samples.size(), 1u);
}

TEST(VideoDecoder, ResultsBecomeFramesOrInternalApiErrors) {
  vt::ScriptedDecompressionSessions sessions;
  auto decoder = VideoDecoder::create(sessions);
  ASSERT_TRUE(decoder->decode(kParameterSetsAndIdr));
  const auto output = sessions.output(0);
  output(0, image(1920, 1080, 7680), 0);
  // 1920 pixels of 4 bytes take 7680, so each of these rows ends in 64 bytes of padding.
  output(0, image(1920, 1080, 7744), 0);
  // The dimensions are valid but there are no bytes, which has to come out as the zero size error
  // and not as an empty frame.
  output(0, vt::PixelBuffer{1920, 1080, 7680, {}}, 0);
  output(-12911, std::nullopt, 0);

  // The result has two layers: the outer one is empty when nothing came in time, the inner one
  // holds either a frame or the error that took its place in the queue.
  auto first = decoder->receive_frame(1s);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->format, (frame::FrameFormat{1920, 1080, 4, 7680, false}));
  EXPECT_EQ((*first)->data.size(), 7680u * 1080);
  auto padded = decoder->receive_frame(1s);
  ASSERT_TRUE(padded && *padded);
  // The padding is cut away row by row, so 7744 in the buffer becomes 7680 in the frame and the
  // data shrinks to match.
  EXPECT_EQ((*padded)->format.bytes_per_row, 7680u);
  EXPECT_EQ((*padded)->data.size(), 7680u * 1080);
  auto zero = decoder->receive_frame(1s);
  ASSERT_TRUE(zero && !*zero);
  EXPECT_EQ(zero->error().to_string(), "error occurred in internal api call - CVPixelBuffer has an invalid size of zero.");
  auto failed = decoder->receive_frame(1s);
  ASSERT_TRUE(failed && !*failed);
  EXPECT_EQ(failed->error().kind(), VideoDecoderError::Kind::InternalApiError);
  EXPECT_TRUE(failed->error().api_error()->is_non_recoverable());
  // Four results went in and four came out, so this wait runs out and the outer layer is empty.
  EXPECT_FALSE(decoder->receive_frame(10ms));
}

TEST(VideoDecoder, AFullQueueHoldsTheDecodingThreadBack) {
  vt::ScriptedDecompressionSessions sessions;
  auto decoder = VideoDecoder::create(sessions);
  ASSERT_TRUE(decoder->decode(kParameterSetsAndIdr));
  std::atomic<int> delivered = 0;
  // Stands in for the backend's decoding thread: five pictures for a queue of four, counted after
  // each call returns.
  std::thread decoding([output = sessions.output(0), &delivered] {
    for (int i = 0; i < 5; ++i) {
      output(0, image(64, 64, 256), 0);
      ++delivered;
    }
  });
  while (delivered < 4) std::this_thread::yield();
  // Gives the fifth call time to return wrongly; checked at once, the count could be 4 merely
  // because the thread had not got that far.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(delivered, 4);
  // Taking one picture frees the slot the fifth is waiting for. Without it the join below would
  // never return.
  EXPECT_TRUE(decoder->receive_frame(1s));
  decoding.join();
  EXPECT_EQ(delivered, 5);
}

TEST(VideoDecoder, ALatePictureIsNotTakenForTheNextFrame) {
  vt::ScriptedDecompressionSessions sessions;
  auto decoder = VideoDecoder::create(sessions);
  ASSERT_TRUE(decoder->decode(kParameterSetsAndIdr));  // sample 0
  // Giving up on sample 0 here is what makes its picture late; the decoder has to remember that
  // across the next submission.
  EXPECT_FALSE(decoder->receive_frame(10ms));           // its picture does not come in time
  ASSERT_TRUE(decoder->decode(kSlice));                 // sample 1
  // The last argument names the sample a picture belongs to. The widths, 32 and 64, tell which of
  // the two was handed out.
  sessions.output(0)(0, image(32, 32, 128), 0);         // sample 0's picture, late
  sessions.output(0)(0, image(64, 64, 256), 1);
  const auto frame = decoder->receive_frame(1s);
  ASSERT_TRUE(frame && *frame);
  EXPECT_EQ((*frame)->format.width, 64u);
}

TEST(VideoDecoder, DroppingADecoderWithAFullQueueEnds) {
  vt::ScriptedDecompressionSessions sessions;
  // Declared outside the block so that the thread outlives the decoder and can be joined after it;
  // its copy of the output must stay callable until then.
  std::thread decoding;
  std::atomic<int> delivered = 0;
  {
    auto decoder = VideoDecoder::create(sessions);
    ASSERT_TRUE(decoder->decode(kParameterSetsAndIdr));
    decoding = std::thread([output = sessions.output(0), &delivered] {
      for (int i = 0; i < 6; ++i) {
        output(0, image(8, 8, 32), 0);
        ++delivered;
      }
    });
    while (delivered < 4) std::this_thread::yield();  // the fifth waits in the send
  }
  decoding.join();  // released when the decoder went, and the sixth does not wait
  EXPECT_EQ(sessions.record().destroyed, 1u);
}

std::vector<Bytes> encoded_stream(int width, int height, int frames) {
  vt::LibavcodecCompressionSessions encoders;
  // The session is declared after its backend and so is destroyed before it. Failed results are
  // left out of the units, which is why the caller checks their number.
  auto session = apple_api::video_toolbox::compression::CompressionSession::create(encoders, width, height,
                                                                                   vt::kPixelFormat32BGRA);
  EXPECT_TRUE(session);
  std::vector<Bytes> units;
  session->set_callback([&](apple_api::video_toolbox::compression::EncodeResult r) {
    if (r) units.push_back(std::move(*r));
  });
  for (int i = 0; i < frames; ++i) {
    EXPECT_TRUE(session->encode(width, height, width * 4, apple_api::test_support::test_pattern(width, height, i)));
  }
  return units;
}

TEST(VideoDecoder, TwoDecodersOnInterleavedStreamsReceiveOnlyTheirOwnPictures) {
  // The two sizes differ so that a picture handed to the wrong decoder shows in its format: 160 *
  // 4 is 640 bytes a row, 320 * 4 is 1280.
  const auto small = encoded_stream(160, 96, 4), large = encoded_stream(320, 192, 4);
  ASSERT_EQ(small.size(), 4u);
  ASSERT_EQ(large.size(), 4u);
  vt::LibavcodecDecompressionSessions sessions;
  auto a = VideoDecoder::create(sessions);
  auto b = VideoDecoder::create(sessions);
  for (std::size_t i = 0; i < 4; ++i) {
    // Both units go in before either picture is taken, so results of both sessions can be under
    // way together.
    ASSERT_TRUE(a->decode(small[i]));
    ASSERT_TRUE(b->decode(large[i]));
    const auto fa = a->receive_frame(10s), fb = b->receive_frame(10s);
    ASSERT_TRUE(fa && *fa) << i;
    ASSERT_TRUE(fb && *fb) << i;
    EXPECT_EQ((*fa)->format, (frame::FrameFormat{160, 96, 4, 640, false}));
    EXPECT_EQ((*fb)->format, (frame::FrameFormat{320, 192, 4, 1280, false}));
  }
  EXPECT_FALSE(a->receive_frame(20ms));
  // Pictures of several slices come once, whole.
  EXPECT_FALSE(b->receive_frame(20ms));
}

}  // namespace
}  // namespace sorvik_codec::video_decoder
