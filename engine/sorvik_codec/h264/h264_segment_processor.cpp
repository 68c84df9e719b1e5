/*
 * Drives received messages through three states: Idle waits for a header, Processing collects
 * segments until assemble accepts them, and ReadyForDecoder holds the finished frame until it is
 * taken. Each step consumes the state it is given and returns the next one, so the caller has to
 * keep the returned state.
 */
#include "sorvik_codec/h264/h264_segment_processor.h"

#include <fmt/format.h>

#include <utility>

#include "sorvik_utils/log.h"

namespace sorvik_codec::h264 {
namespace {

constexpr std::string_view kH264SegmentProcessorTarget = "sorvik_codec::h264::h264_segment_processor";

namespace log = sorvik_utils::log;
using segment_state::Idle;
using segment_state::Processing;
using segment_state::ReadyForDecoder;

}  // namespace

std::string InnerState::display() const {
  struct Visitor {
    std::string operator()(const Idle&) const { return "Idle"; }
    std::string operator()(const Processing& p) const {
      std::string list = "[";
      for (std::size_t i = 0; i < p.segments.size(); ++i) {
        if (i != 0) list += ", ";
        list += '"';
        list += p.segments[i].display();
        list += '"';
      }
      list += ']';
      return fmt::format("Processing frame id: {}, segments: {}", p.frame_id, list);
    }
    std::string operator()(const ReadyForDecoder& r) const {
      return fmt::format("Ready for decoder, frame id: {}", r.frame.frame_id);
    }
  };
  return std::visit(Visitor{}, value);
}

InnerState H264EncodedFrameSegmentProcessor::process_next_frame_mut(InnerState state, H264EncodedFrameSegment header) {
  // Drops whatever the old state held, including a finished frame nobody took.
  state = InnerState{};
  Processing processing;
  processing.frame_id = header.frame_id;
  processing.segments.push_back(std::move(header));
  return InnerState{std::move(processing)};
}

InnerState H264EncodedFrameSegmentProcessor::process_mut(InnerState state, std::vector<std::uint8_t> bytes) {
  auto parsed = H264EncodedFrameSegment::from_raw_bytes_vec(std::move(bytes));
  if (!parsed) {
    log::debug(kH264SegmentProcessorTarget, "Discarding received H264 segment: {}", parsed.error().to_string());
    // A message too short to parse leaves the state as it was, so a frame in progress survives it.
    return state;
  }
  H264EncodedFrameSegment segment = std::move(*parsed);

  if (std::holds_alternative<Idle>(state.value)) {
    if (segment.is_header()) return process_next_frame_mut(std::move(state), std::move(segment));
    log::debug(kH264SegmentProcessorTarget, "Expected segment header for idle state. Discarding segment for frame: {}", segment.frame_id);
    return state;
  }

  if (auto* processing = std::get_if<Processing>(&state.value)) {
    // Copied out because the list is moved away below, while the id is still needed for the new
    // state and the log.
    const std::uint32_t frame_id = processing->frame_id;
    // Appended unchecked; assemble judges the whole list again on each arrival.
    processing->segments.push_back(std::move(segment));
    auto assembled = assemble(std::move(processing->segments));
    if (assembled) return InnerState{ReadyForDecoder{std::move(*assembled)}};
    // The normal case, not a failure: for a total of 3, the first data segment makes 2 of 3 and
    // waits, the second completes the frame. The error returns the list, so collected payloads are
    // moved along, not copied.
    if (std::holds_alternative<assembler_error::AwaitingSegments>(assembled.error().kind)) {
      return InnerState{Processing{std::move(assembled.error().segments), frame_id}};
    }
    log::error(kH264SegmentProcessorTarget,
               "Non-recoverable error while processing segment for frame id: {}, {}, discarding all segments and "
               "mutating to idle state",
               frame_id, assembled.error().display());
    // A header arriving mid-frame also ends here and is dropped with the rest; collecting resumes
    // at the next header.
    return InnerState{Idle{}};
  }

  const auto& ready = std::get<ReadyForDecoder>(state.value);
  if (segment.is_header()) {
    log::debug(kH264SegmentProcessorTarget,
               "Received a new header but frame {} was not consumed for decoding, will start processing next frame: {}",
               ready.frame.frame_id, segment.frame_id);
    // The newer frame wins: the finished one is discarded in favour of this header.
    return process_next_frame_mut(std::move(state), std::move(segment));
  }
  log::error(kH264SegmentProcessorTarget,
             "Ready for encoder for frame id: {}. Expected new segment header but got frame data instead \u2013 "
             "discarding frame data for frame id: {}",
             ready.frame.frame_id, segment.frame_id);
  return InnerState{Idle{}};
}

// Consumes the state in every case; for Idle or Processing the result is empty, and segments moved
// in with the state are gone.
std::optional<H264EncodedFrame> H264EncodedFrameSegmentProcessor::frame(InnerState state) {
  if (auto* ready = std::get_if<ReadyForDecoder>(&state.value)) return std::move(ready->frame);
  return std::nullopt;
}

}  // namespace sorvik_codec::h264
