/*
 * Checks the small parts around the encoder without building one: the texts and variant order of
 * outbound queue items, the separation and closing of queues, and the debug forms and integer
 * codes of errors. The tests share no state. The expected strings and codes are spelled out in
 * full, so any change of wording or numbering fails here.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sorvik_codec/encoder/encoder_error.h"
#include "sorvik_codec/encoder/encoder_inner.h"
#include "sorvik_codec/num_cpus.h"

namespace sorvik_codec::encoder {
namespace {

namespace out = encoder_inner::outbound;
using encoder_inner::EncoderOutboundQueueData;

// One case for each kind of item; the frame-level kinds show their id, and display ends every text
// with a newline, which debug does not.
TEST(EncoderOutboundQueueData, DisplayTexts) {
  const auto tile = tiles::compressed_tile::CompressedTile(std::vector<std::uint8_t>{1, 2});
  const auto segment = h264::H264EncodedFrameBytesSegment{{0, 0, 0, 1, 1, 2, 0, 9}};
  struct Case {
    EncoderOutboundQueueData item;
    std::string display;
  };
  const Case cases[] = {
      {out::Tile{tile, 7, true}, "Tile, frame id: 7, eof: true\n"},
      {out::Tile{tile, 8, false}, "Tile, frame id: 8, eof: false\n"},
      {out::H264Frame{h264::H264EncodedFrame{{1}, std::nullopt, h264::kChunkSize, 12}}, "H264 frame, frame id: 12\n"},
      {out::H264Segment{segment, 1, 1}, "H264 segment, frame id: 1, segment index: 1\n"},
      {out::RenderFrame{segment, 300, 0}, "Render frame, frame id: 300, segment index: 0\n"},
      {out::FrameAggregatorStopDrain{}, "FrameAggregatorStopDrain\n"},
      {out::DroppedFrame{}, "DroppedFrame\n"},
      {out::H264NonRecoverableError{}, "H264 non-recoverable error\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(encoder_inner::display(c.item), c.display);

  EXPECT_EQ(encoder_inner::debug(out::H264Segment{segment, 1, 1}),
            "H264Segment(H264EncodedFrameBytesSegment { raw_bytes: [0, 0, 0, 1, 1, 2, 0, 9] }, 1, 1)");
  EXPECT_EQ(encoder_inner::debug(out::DroppedFrame{}), "DroppedFrame");
  // Index 6 is the seventh alternative, so adding or moving one ahead of it fails here.
  EXPECT_EQ(EncoderOutboundQueueData(out::H264NonRecoverableError{}).index(), 6u);
}

TEST(EncoderOutboundQueue, EachEncoderHasItsOwnQueue) {
  // With 8 configured processors, for example, the capacity is 200 items.
  EXPECT_EQ(encoder_inner::outbound_queue_capacity(), configured_num_cpus() * 25);
  auto [a_tx, a_rx] = encoder_inner::new_outbound_queue();
  auto [b_tx, b_rx] = encoder_inner::new_outbound_queue();
  EXPECT_EQ(a_tx.capacity(), encoder_inner::outbound_queue_capacity());
  // Sent only to b, so the two try_recv calls tell separate queues from a shared one: a must be
  // empty and b must hold the item.
  ASSERT_TRUE(b_tx.send(out::DroppedFrame{}));
  EXPECT_FALSE(a_rx.try_recv()) << "one encoder's item reached another's receiver";
  EXPECT_TRUE(b_rx.try_recv());
  // Gone with its producer: a receiver finds the queue closed instead of waiting.
  { auto gone = std::move(a_tx); }
  // recv has no timeout, so this returns only because the sole producer was moved into a scope
  // that has ended. A second live producer for this queue would make the test hang.
  EXPECT_FALSE(a_rx.recv());
}

TEST(EncoderError, DebugFormsAndSubmitCodes) {
  const auto format = frame::FrameFormat::bgra(64, 64, true);
  const auto other = frame::FrameFormat::bgra(128, 64, true);
  struct Case {
    EncoderError error;
    std::string debug;
    std::int8_t code;
  };
  // The two formats differ in width, so swapping encoder_ff and passed_ff in the text would be
  // noticed.
  const Case cases[] = {
      {encoder_error::DroppedFrame{}, "DroppedFrame", -1},
      {encoder_error::IllFormedFrameData{10, format},
       "IllFormedFrameData { frame_length: 10, frame_format: " + format.debug() + " }", -2},
      {encoder_error::FrameDataMismatch{format, other},
       "FrameDataMismatch { encoder_ff: " + format.debug() + ", passed_ff: " + other.debug() + " }", -3},
      {encoder_error::Error{42}, "Error(42)", -4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug(c.error), c.debug);
    // submit_code takes the whole result of a submission, so the error is wrapped as a failed one
    // first.
    EXPECT_EQ(submit_code(std::unexpected(c.error)), c.code) << c.debug;
  }
  // An empty initializer makes a successful result, whose code is 0; the failures are all
  // negative, so a caller can test the sign.
  EXPECT_EQ(submit_code({}), 0);
}

}  // namespace
}  // namespace sorvik_codec::encoder
