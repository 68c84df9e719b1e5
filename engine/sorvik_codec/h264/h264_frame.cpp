/*
 * Cuts an encoded frame into one header segment plus numbered data segments, and joins a complete
 * list of them back into a frame. into_segments makes its checks before it touches the frame, then
 * moves the bitmap into segment 0 and copies the data out in slices numbered from 1. assemble
 * takes ownership of its list and hands it back inside the error, so a caller can append the next
 * segment and try again. The chunk size is not part of a segment, so a reassembled frame carries
 * kChunkSize whatever size it was cut with.
 */
#include "sorvik_codec/h264/h264_frame.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace sorvik_codec::h264 {

std::string SegmentLimitError::to_string() const {
  switch (kind) {
    case Kind::ChunkTooSmall:
      return fmt::format("chunk size {} leaves no room after the 7-byte segment header", chunk_size);
    case Kind::NoData:
      return "H264 frame has no encoded data to segment";
    case Kind::TooManySegments:
      return fmt::format("H264 frame of {} bytes needs more than {} data segments of chunk size {}", data_len,
                         kMaxDataSegments, chunk_size);
  }
  return {};
}

// Rounds the data up to whole slices: chunk size 10 leaves 3 bytes per slice, so 7 bytes give (7 +
// 2) / 3 = 3 slices and 4 segments. Without data the result is 1, the header alone.
std::size_t H264EncodedFrame::total_segments() const {
  // Chunk size 7 would divide by zero below, and a smaller one would wrap the unsigned
  // subtraction.
  if (chunk_size <= kSegmentHeaderSize) return 1;
  const std::size_t per = chunk_size - kSegmentHeaderSize;
  return 1 + (encoded_frame_data.size() + per - 1) / per;
}

std::expected<std::vector<H264EncodedFrameSegment>, SegmentLimitError> H264EncodedFrame::into_segments() && {
  const std::size_t len = encoded_frame_data.size();
  if (chunk_size <= kSegmentHeaderSize) {
    return std::unexpected(SegmentLimitError{SegmentLimitError::Kind::ChunkTooSmall, len, chunk_size});
  }
  // A header alone would carry a total of 1, and a segment 0 of 1 is read back as a data segment.
  if (len == 0) return std::unexpected(SegmentLimitError{SegmentLimitError::Kind::NoData, len, chunk_size});
  const std::size_t total = total_segments();
  // At the limit of 254 data segments the total is 255, the largest value the 8-bit cast below
  // keeps. With the default chunk size that is 254 · 65,528 = 16,644,112 bytes.
  if (total - 1 > kMaxDataSegments) {
    return std::unexpected(SegmentLimitError{SegmentLimitError::Kind::TooManySegments, len, chunk_size});
  }
  const std::size_t per = chunk_size - kSegmentHeaderSize;
  const auto total8 = static_cast<std::uint8_t>(total);
  std::vector<H264EncodedFrameSegment> out;
  out.reserve(total);
  // A frame without a bitmap still sends a default-constructed one, because is_header requires a
  // bitmap; after reassembly tile_info therefore holds a value instead of being empty.
  out.push_back(H264EncodedFrameSegment::new_header(frame_id, total8, tile_info ? std::move(*tile_info) : TileBitmap()));
  // A moved-from optional still reports a value, so it is reset explicitly.
  tile_info.reset();
  // k starts at 1 since number 0 is the header. With 3 bytes per slice, 7 bytes are cut as [0, 3),
  // [3, 6) and [6, 7).
  for (std::size_t start = 0, k = 1; start < len; start += per, ++k) {
    const std::size_t stop = std::min(len, start + per);
    out.push_back(H264EncodedFrameSegment::make(
        frame_id, static_cast<std::uint8_t>(k), total8, std::nullopt,
        std::vector<std::uint8_t>(encoded_frame_data.begin() + static_cast<std::ptrdiff_t>(start),
                                  encoded_frame_data.begin() + static_cast<std::ptrdiff_t>(stop))));
  }
  encoded_frame_data.clear();
  return out;
}

std::string H264EncodedFrame::display() const {
  return fmt::format(
      "Frame id: {}, segments: {}, tile info bit count: {}, tile info storage size (bytes): {},  encoded data len: {}",
      frame_id, total_segments(), tile_info ? tile_info->bits() : 0, tile_info ? tile_info->storage().size() : 0,
      encoded_frame_data.size());
}

std::string H264EncodedFrame::debug() const {
  return fmt::format("H264EncodedFrame {{ frame_id: {}, tile_info: {}, encoded_frame_data: {}, chunk_size: {} }}",
                     frame_id, tile_info ? fmt::format("Some({})", tile_info->debug()) : std::string("None"),
                     encoded_frame_data, chunk_size);
}

std::string H264EncodedFrameAssemblerError::display() const {
  using namespace assembler_error;
  struct Visitor {
    std::string operator()(const EmptySegmentList&) const { return "Segment list is empty."; }
    std::string operator()(const MissingOrMalformedHeader& e) const {
      return fmt::format("Frame segment header is missing or malformed: {}", e.first.debug());
    }
    std::string operator()(const AwaitingSegments& e) const {
      return fmt::format("Still awaiting segments: require {} have {}", e.required, e.present);
    }
    std::string operator()(const SegmentsOutOfOrder& e) const {
      return fmt::format("Segments are out of order: expected {} got {}", e.expected, e.got);
    }
    std::string operator()(const NonContiguousFrameId& e) const {
      return fmt::format("Non-contiguous frame id: expected {} got {}", e.expected, e.got);
    }
    std::string operator()(const UnexpectedHeader& e) const {
      return fmt::format(
          "Unexpected header when a valid header already exists. Current header frame id: {}, unexpected header frame "
          "id: {}",
          e.current, e.unexpected);
    }
  };
  return std::visit(Visitor{}, kind);
}

std::expected<H264EncodedFrame, H264EncodedFrameAssemblerError> assemble(std::deque<H264EncodedFrameSegment> segments) {
  using namespace assembler_error;
  // Each kind is built by value as the argument, so what it reports from the header is copied
  // before the list moves into the error.
  auto fail = [&](H264EncodedFrameAssemblerError::Kind kind) {
    return std::unexpected(H264EncodedFrameAssemblerError{std::move(kind), std::move(segments)});
  };
  if (segments.empty()) return fail(EmptySegmentList{});
  const H264EncodedFrameSegment& header = segments.front();
  if (!header.is_header()) return fail(MissingOrMalformedHeader{header});
  const std::uint32_t frame_id = header.frame_id;
  // Runs before the count check so that a second header in an incomplete list is reported at once
  // instead of passing as AwaitingSegments.
  for (std::size_t i = 1; i < segments.size(); ++i) {
    if (segments[i].is_header()) return fail(UnexpectedHeader{frame_id, segments[i].frame_id});
  }
  // Number order and frame ids are judged only once the count matches: 0, 2, 1 of 4 still counts
  // as waiting, and the fourth segment brings the out-of-order error.
  if (segments.size() != header.total_segments) return fail(AwaitingSegments{header.total_segments, segments.size()});
  // Comparing number with position also catches gaps and duplicates: 0, 1, 1 of 3 fails with
  // expected 2, got 1.
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].segment_num != i) return fail(SegmentsOutOfOrder{i, segments[i].segment_num});
  }
  for (const auto& s : segments) {
    if (s.frame_id != frame_id) return fail(NonContiguousFrameId{frame_id, s.frame_id});
  }
  H264EncodedFrame frame;
  frame.frame_id = frame_id;
  frame.chunk_size = kChunkSize;
  frame.tile_info = std::move(segments.front()).take_tile_info();
  std::size_t total = 0;
  // Past the position check these numbers are all non-zero, so a parsed segment here holds data
  // and not a bitmap.
  for (std::size_t i = 1; i < segments.size(); ++i) total += segments[i].data_len();
  frame.encoded_frame_data.reserve(total);
  for (std::size_t i = 1; i < segments.size(); ++i) {
    const auto& data = *segments[i].encoded_frame_data;  // data segments always hold data once parsed or cut
    frame.encoded_frame_data.insert(frame.encoded_frame_data.end(), data.begin(), data.end());
  }
  return frame;
}

// Moves the segments across, so their payload buffers are not copied.
std::expected<H264EncodedFrame, H264EncodedFrameAssemblerError> assemble(std::vector<H264EncodedFrameSegment> segments) {
  return assemble(std::deque<H264EncodedFrameSegment>(std::make_move_iterator(segments.begin()),
                                                      std::make_move_iterator(segments.end())));
}

}  // namespace sorvik_codec::h264
