/*
 * Checks the state machine that puts H.264 frames back together from their wire segments. Every
 * message takes the current state by value and returns the next one: idle until a header arrives,
 * processing while segments are due, ready once the frame is whole. feed() chains these steps, so
 * a case is a list of messages and the state expected at the end. Any break in the sequence throws
 * away what was collected and returns to idle, while messages too short to parse leave the state
 * alone. Log texts are checked too, since they tell apart the reasons for a discard.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sorvik_codec/h264/h264_frame.h"
#include "sorvik_codec/h264/h264_segment_processor.h"
#include "sorvik_codec/tests/byte_ramp.h"
#include "sorvik_utils/log.h"

namespace sorvik_codec::h264 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Processor = H264EncodedFrameSegmentProcessor;
namespace log = sorvik_utils::log;

// A frame of 8 data bytes cut into a header and two data segments of 4 bytes: h, d1, d2.
struct Frame {
  std::uint32_t id;
  Bytes data;
  std::vector<Bytes> wire;
};

Frame frame_with_segments(std::uint32_t id) {
  Frame f{id, test::byte_ramp(8, 7, static_cast<std::uint8_t>(id)), {}};
  // The chunk size includes the segment header, so adding 4 leaves room for four data bytes. Eight
  // bytes then need two data segments, three messages with the header. The frame gets a copy of
  // the data because into_segments() consumes it, while f.data is still needed for comparison.
  H264EncodedFrame frame{f.data, TileBitmap(12), kSegmentHeaderSize + 4, id};
  auto segments = std::move(frame).into_segments();
  EXPECT_TRUE(segments.has_value());
  for (const auto& s : *segments) f.wire.push_back(s.to_bytes());
  EXPECT_EQ(f.wire.size(), 3u);
  return f;
}

InnerState feed(InnerState state, const std::vector<Bytes>& messages) {
  for (const auto& m : messages) state = Processor::process_mut(std::move(state), m);
  return state;
}

enum class Expect { Idle, Processing, Ready };

bool is(const InnerState& state, Expect expect) {
  switch (expect) {
    case Expect::Idle:
      return state.is_idle();
    case Expect::Processing:
      return state.is_processing();
    case Expect::Ready:
      return state.is_ready();
  }
  // Reached only by a value outside the enumerators, but the function has to return something
  // there.
  return false;
}

TEST(H264SegmentProcessor, Transitions) {
  const Frame a = frame_with_segments(100);
  const Frame b = frame_with_segments(101);
  const Bytes &h = a.wire[0], &d1 = a.wire[1], &d2 = a.wire[2];
  struct Case {
    const char* name;
    std::vector<Bytes> messages;
    Expect expect;
    // Read only for cases that expect Ready; the others leave it at 0.
    std::uint32_t ready_id = 0;
  };
  // The order of messages matters more than their number. A second header while frame 100 is short
  // loses both frames, because the segments of 101 then meet an idle state without a header.
  // Segment 2 of frame 101 has the index that is due, yet its frame id does not match, so it
  // cannot complete 100. Six zero bytes are one short of a segment header and are ignored, even
  // when a frame is ready.
  const Case cases[] = {
      {"header starts a frame", {h}, Expect::Processing},
      {"data while idle", {d1}, Expect::Idle},
      {"frame still short", {h, d1}, Expect::Processing},
      {"complete frame", {h, d1, d2}, Expect::Ready, 100},
      {"next header while short", {h, d1, b.wire[0]}, Expect::Idle},
      {"next frame's data after that", {h, d1, b.wire[0], b.wire[1], b.wire[2]}, Expect::Idle},
      {"duplicated data segment", {h, d1, d1}, Expect::Idle},
      {"data of another frame fills the gap", {h, d1, b.wire[2]}, Expect::Idle},
      {"header while ready", {h, d1, d2, b.wire[0]}, Expect::Processing},
      {"second frame replaces an untaken one", {h, d1, d2, b.wire[0], b.wire[1], b.wire[2]}, Expect::Ready, 101},
      {"data while ready", {h, d1, d2, b.wire[1]}, Expect::Idle},
      {"too short for a segment while short", {h, Bytes{1, 2, 3}, d1, d2}, Expect::Ready, 100},
      {"too short for a segment while idle", {Bytes{}}, Expect::Idle},
      {"too short for a segment while ready", {h, d1, d2, Bytes(6, 0)}, Expect::Ready, 100},
  };
  for (const auto& c : cases) {
    const InnerState state = feed(InnerState{}, c.messages);
    EXPECT_TRUE(is(state, c.expect)) << c.name << ": " << state.display();
    if (c.expect == Expect::Ready) {
      // A copy is handed over because taking the frame uses up the state, and `state` is const.
      auto frame = Processor::frame(InnerState{state});
      ASSERT_TRUE(frame.has_value()) << c.name;
      EXPECT_EQ(frame->frame_id, c.ready_id) << c.name;
      EXPECT_EQ(frame->encoded_frame_data, c.ready_id == 100 ? a.data : b.data) << c.name;
    } else {
      EXPECT_FALSE(Processor::frame(InnerState{state}).has_value()) << c.name;
    }
  }
}

TEST(H264SegmentProcessor, NextHeaderBeforeCompletionDropsBoth) {
  const Frame a = frame_with_segments(100);
  const Frame b = frame_with_segments(101);
  log::ScopedCapture capture;
  auto state = feed(InnerState{}, {a.wire[0], a.wire[1], b.wire[0]});
  EXPECT_TRUE(state.is_idle());
  EXPECT_EQ(capture.count("Non-recoverable error while processing segment for frame id: 100, Unexpected header when "
                          "a valid header already exists. Current header frame id: 100, unexpected header frame id: "
                          "101, discarding all segments and mutating to idle state"),
            1u);
  // The header of 101 was discarded together with frame 100, so its first data segment now arrives
  // in the idle state and is dropped as well.
  state = feed(std::move(state), {b.wire[1]});
  EXPECT_EQ(capture.count("Expected segment header for idle state. Discarding segment for frame: 101"), 1u);
}

TEST(H264SegmentProcessor, DuplicateSegmentIsOutOfOrder) {
  const Frame a = frame_with_segments(100);
  log::ScopedCapture capture;
  // After index 1 the processor expects 2, so a repeated segment counts as out of order and ends
  // the frame; it is not skipped as a harmless duplicate.
  const auto state = feed(InnerState{}, {a.wire[0], a.wire[1], a.wire[1]});
  EXPECT_TRUE(state.is_idle());
  EXPECT_EQ(capture.count("Non-recoverable error while processing segment for frame id: 100, Segments are out of "
                          "order: expected 2 got 1, discarding all segments and mutating to idle state"),
            1u);
}

TEST(H264SegmentProcessor, UntakenFrameLogs) {
  const Frame a = frame_with_segments(100);
  const Frame b = frame_with_segments(101);
  log::ScopedCapture capture;
  auto ready = feed(InnerState{}, a.wire);
  EXPECT_EQ(ready.display(), "Ready for decoder, frame id: 100");
  // Feeds a copy so that the second check below starts from the same ready state. A header
  // replaces the untaken frame with a new one, whereas data without a header loses the untaken
  // frame and the data.
  feed(InnerState{ready}, {b.wire[0]});
  EXPECT_EQ(capture.count("Received a new header but frame 100 was not consumed for decoding, will start processing "
                          "next frame: 101"),
            1u);
  feed(std::move(ready), {b.wire[1]});
  EXPECT_EQ(capture.count("Ready for encoder for frame id: 100. Expected new segment header but got frame data "
                          "instead \u2013 discarding frame data for frame id: 101"),
            1u);
}

TEST(H264SegmentProcessor, Display) {
  const Frame a = frame_with_segments(100);
  EXPECT_EQ(InnerState{}.display(), "Idle");
  const auto state = feed(InnerState{}, {a.wire[0], a.wire[1]});
  const auto header = H264EncodedFrameSegment::from_bytes(a.wire[0]);
  const auto data = H264EncodedFrameSegment::from_bytes(a.wire[1]);
  // The processing text lists the segments in arrival order, header included, so it is built here
  // from the display text of each parsed message.
  EXPECT_EQ(state.display(),
            "Processing frame id: 100, segments: [\"" + header->display() + "\", \"" + data->display() + "\"]");
  EXPECT_EQ(H264EncodedFrameSegmentProcessorError{}.display(),
            "Non-recoverable error \u2013 restart or disable this codec.");
}

}  // namespace
}  // namespace sorvik_codec::h264
