// One hardware-encoded H.264 frame with its tile bitmap, its cutting into numbered segments of at
// most `chunk_size` bytes (header included) and its reassembly from a complete list of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sorvik_codec/h264/h264_frame_segment.h"
#include "sorvik_codec/h264/tile_bitmap.h"

namespace sorvik_codec::h264 {

inline constexpr std::size_t kChunkSize = 65535;
// The 8-bit segment count leaves room for this many data segments after the header.
inline constexpr std::size_t kMaxDataSegments = 254;

// Why a frame cannot be cut into segments a receiver reads back.
struct SegmentLimitError {
  enum class Kind { ChunkTooSmall, NoData, TooManySegments };
  Kind kind;
  std::size_t data_len;
  std::size_t chunk_size;
  std::string to_string() const;
};

struct H264EncodedFrame {
  std::vector<std::uint8_t> encoded_frame_data;
  std::optional<TileBitmap> tile_info;
  std::size_t chunk_size = kChunkSize;
  std::uint32_t frame_id = 0;

  // The header segment (with the bitmap, moved out) followed by the data segments, each holding
  // up to chunk_size − 7 bytes. Refused when the chunk size is 7 or less, the frame has no data,
  // or it needs more than 254 data segments (the count is 8-bit); the frame is then left as it was.
  std::expected<std::vector<H264EncodedFrameSegment>, SegmentLimitError> into_segments() &&;

  // Segments into_segments writes: 1 + the data chunks.
  std::size_t total_segments() const;

  // "Frame id: {}, segments: {}, tile info bit count: {}, tile info storage size (bytes): {},  encoded data len: {}"
  std::string display() const;
  std::string debug() const;

  friend bool operator==(const H264EncodedFrame&, const H264EncodedFrame&) = default;
};

namespace assembler_error {
struct EmptySegmentList {};
struct MissingOrMalformedHeader {
  H264EncodedFrameSegment first;
};
struct AwaitingSegments {
  std::size_t required;
  std::size_t present;
};
struct SegmentsOutOfOrder {
  std::size_t expected;
  std::uint8_t got;
};
struct NonContiguousFrameId {
  std::uint32_t expected;
  std::uint32_t got;
};
struct UnexpectedHeader {
  std::uint32_t current;
  std::uint32_t unexpected;
};
}  // namespace assembler_error

// A failed reassembly; the segments come back to the caller.
struct H264EncodedFrameAssemblerError {
  using Kind = std::variant<assembler_error::EmptySegmentList, assembler_error::MissingOrMalformedHeader,
                            assembler_error::AwaitingSegments, assembler_error::SegmentsOutOfOrder,
                            assembler_error::NonContiguousFrameId, assembler_error::UnexpectedHeader>;
  Kind kind;
  std::deque<H264EncodedFrameSegment> segments;

  std::string display() const;
};

// Checks, in order: a list at all, a header first, no second header, the header's segment count,
// segment numbers by position, one frame id; then joins the data (chunk size 65,535).
std::expected<H264EncodedFrame, H264EncodedFrameAssemblerError> assemble(std::deque<H264EncodedFrameSegment> segments);
std::expected<H264EncodedFrame, H264EncodedFrameAssemblerError> assemble(std::vector<H264EncodedFrameSegment> segments);

}  // namespace sorvik_codec::h264
