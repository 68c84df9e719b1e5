// The wire form of H.264 segments: one segment's bytes, and all of one frame's in segment order.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "sorvik_codec/h264/h264_frame.h"
#include "sorvik_codec/h264/h264_frame_segment.h"

namespace sorvik_codec::h264 {

// Holds one message's bytes unchecked; a length below 7 shows up only in parse.
struct H264EncodedFrameBytesSegment {
  std::vector<std::uint8_t> raw_bytes;

  static H264EncodedFrameBytesSegment from(const H264EncodedFrameSegment& segment) { return {segment.to_bytes()}; }
  static H264EncodedFrameBytesSegment copy_of(std::span<const std::uint8_t> bytes) {
    return {std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
  }
  // Works on a copy of raw_bytes, so the wrapper stays intact and can be parsed again.
  std::expected<H264EncodedFrameSegment, SegmentTooShort> parse() const {
    return H264EncodedFrameSegment::from_bytes(raw_bytes);
  }

  friend bool operator==(const H264EncodedFrameBytesSegment&, const H264EncodedFrameBytesSegment&) = default;
};

struct H264EncodedFrameBytes {
  std::vector<H264EncodedFrameBytesSegment> segments;

  // Output order is input order; neither numbers nor frame ids are checked here.
  static H264EncodedFrameBytes from(const std::vector<H264EncodedFrameSegment>& segments) {
    H264EncodedFrameBytes out;
    out.segments.reserve(segments.size());
    for (const auto& s : segments) out.segments.push_back(H264EncodedFrameBytesSegment::from(s));
    return out;
  }
  // Takes the frame by value because into_segments consumes it. A refused frame returns the limit
  // error before any segment is serialised; otherwise the segments go to the overload above.
  static std::expected<H264EncodedFrameBytes, SegmentLimitError> from(H264EncodedFrame frame) {
    auto segments = std::move(frame).into_segments();
    if (!segments) return std::unexpected(segments.error());
    return from(*segments);
  }
};

}  // namespace sorvik_codec::h264
