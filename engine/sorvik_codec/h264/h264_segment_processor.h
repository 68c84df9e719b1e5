// The receiving side's collection of one H.264 frame's segments at a time, in arrival order and
// without timers: a frame that cannot complete is abandoned only when later segments show it.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sorvik_codec/h264/h264_frame.h"
#include "sorvik_codec/h264/h264_frame_segment.h"

namespace sorvik_codec::h264 {

namespace segment_state {
// Waiting for a frame's header segment.
struct Idle {};
// The segments so far, header first, and the header's frame id.
struct Processing {
  std::deque<H264EncodedFrameSegment> segments;
  std::uint32_t frame_id = 0;
};
// A complete frame waiting to be taken.
struct ReadyForDecoder {
  H264EncodedFrame frame;
};
}  // namespace segment_state

struct InnerState {
  std::variant<segment_state::Idle, segment_state::Processing, segment_state::ReadyForDecoder> value;

  bool is_idle() const { return std::holds_alternative<segment_state::Idle>(value); }
  bool is_processing() const { return std::holds_alternative<segment_state::Processing>(value); }
  bool is_ready() const { return std::holds_alternative<segment_state::ReadyForDecoder>(value); }

  // "Idle", "Processing frame id: {}, segments: [\"…\", …]" or "Ready for decoder, frame id: {}".
  std::string display() const;
};

// The one error the decoder reports for a failed H.264 segment.
struct H264EncodedFrameSegmentProcessorError {
  static constexpr std::string_view kText = "Non-recoverable error \u2013 restart or disable this codec.";
  std::string_view display() const { return kText; }
};

struct H264EncodedFrameSegmentProcessor {
  // The next state after one received segment. Bytes too short for a segment header are dropped
  // and the state stays as it was.
  static InnerState process_mut(InnerState state, std::vector<std::uint8_t> bytes);
  static InnerState process_next_frame_mut(InnerState state, H264EncodedFrameSegment header);
  // The ready frame, nothing from any other state.
  static std::optional<H264EncodedFrame> frame(InnerState state);
};

}  // namespace sorvik_codec::h264
