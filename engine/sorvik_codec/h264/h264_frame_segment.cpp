/*
 * Converts one segment to its wire bytes and back, and tells header segments from data segments.
 * Parsing picks the payload type from number and total alone; is_header also looks at which
 * payload is present, and data_len, to_bytes and display branch on it. The dead-bit count travels
 * as its own byte, since storage comes in whole bytes while a bitmap may use fewer bits.
 */
#include "sorvik_codec/h264/h264_frame_segment.h"

#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "sorvik_codec/fatal.h"

namespace sorvik_codec::h264 {
namespace {
constexpr std::string_view kTarget = "sorvik_codec::h264::h264_frame_segment";
}  // namespace

std::string SegmentTooShort::to_string() const {
  return fmt::format("H264 segment of {} bytes is shorter than its 7-byte header", length);
}

H264EncodedFrameSegment H264EncodedFrameSegment::make(std::uint32_t frame_id, std::uint8_t segment_num,
                                                      std::uint8_t total_segments, std::optional<TileBitmap> tile_info,
                                                      std::optional<std::vector<std::uint8_t>> encoded_frame_data) {
  // Read before the return statement moves the bitmap away. The count is stored, not recomputed,
  // so replacing tile_info later does not update it.
  const std::uint8_t dead = tile_info ? tile_info->dead_bit_count() : 0;
  return {frame_id, segment_num, total_segments, dead, std::move(tile_info), std::move(encoded_frame_data)};
}

H264EncodedFrameSegment H264EncodedFrameSegment::new_header(std::uint32_t frame_id, std::uint8_t total_segments,
                                                            TileBitmap tile_info) {
  return make(frame_id, 0, total_segments, std::move(tile_info), std::nullopt);
}

std::expected<H264EncodedFrameSegment, SegmentTooShort> H264EncodedFrameSegment::from_raw_bytes_vec(
    std::vector<std::uint8_t> bytes) {
  // Guards the fixed indexes 0 to 6 below. Exactly 7 bytes pass and give an empty payload.
  if (bytes.size() < kSegmentHeaderSize) return std::unexpected(SegmentTooShort{bytes.size()});
  H264EncodedFrameSegment segment;
  // The casts come before the shifts because a byte promotes to signed int, where a value of 128
  // or more shifted by 24 reaches the sign bit. Bytes 0, 0, 1, 2 give 258.
  segment.frame_id = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
                     static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
  segment.segment_num = bytes[4];
  segment.total_segments = bytes[5];
  segment.tile_info_dead_bit_count = bytes[6];  // taken as read, also in data segments
  const std::span<const std::uint8_t> payload = std::span(bytes).subspan(kSegmentHeaderSize);
  // Segment 0 with a total of 0 or 1 takes the data branch, in line with is_header.
  if (segment.segment_num == 0 && segment.total_segments >= 2) {
    const std::size_t all = 8 * payload.size();
    const std::size_t dead = segment.tile_info_dead_bit_count;
    // 2 payload bytes with 3 dead bits give 13 bits. A count above the available bits is ignored,
    // so 20 dead bits leave all 16; subtracting it would wrap.
    segment.tile_info = TileBitmap::from_storage(payload, dead > all ? all : all - dead);
  } else {
    // Shifts the payload to the front and reuses the received buffer. This invalidates the payload
    // span, which only the other branch reads.
    bytes.erase(bytes.begin(), bytes.begin() + kSegmentHeaderSize);
    segment.encoded_frame_data = std::move(bytes);
  }
  return segment;
}

std::expected<H264EncodedFrameSegment, SegmentTooShort> H264EncodedFrameSegment::from_bytes(
    std::span<const std::uint8_t> bytes) {
  return from_raw_bytes_vec(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

bool H264EncodedFrameSegment::is_header() const {
  return segment_num == 0 && total_segments >= 2 && tile_info.has_value() && !encoded_frame_data.has_value();
}

std::vector<std::uint8_t> H264EncodedFrameSegment::raw_header_with_frame() const {
  std::vector<std::uint8_t> out;
  // data_len runs here, so a data segment without data ends the process even though only the 7
  // header bytes are written.
  out.reserve(kSegmentHeaderSize + data_len());
  // Most significant byte first, mirroring the parser: 258 is written as 0, 0, 1, 2.
  out.push_back(static_cast<std::uint8_t>(frame_id >> 24));
  out.push_back(static_cast<std::uint8_t>(frame_id >> 16));
  out.push_back(static_cast<std::uint8_t>(frame_id >> 8));
  out.push_back(static_cast<std::uint8_t>(frame_id));
  out.push_back(segment_num);
  out.push_back(total_segments);
  // Writes the stored count, so a data segment keeps the byte it was parsed with.
  out.push_back(tile_info_dead_bit_count);
  return out;
}

std::size_t H264EncodedFrameSegment::data_len() const {
  if (is_header()) return tile_info->storage().size();
  if (!encoded_frame_data) fatal(kTarget, "Expected encoded frame data for non-header frame segment");
  return encoded_frame_data->size();
}

// Depends only on a bitmap being present, whatever the number and total say.
std::optional<std::size_t> H264EncodedFrameSegment::tile_info_storage_size() const {
  if (!tile_info) return std::nullopt;
  return tile_info->storage().size();
}

std::vector<std::uint8_t> H264EncodedFrameSegment::to_bytes() const {
  std::vector<std::uint8_t> out = raw_header_with_frame();
  if (is_header()) {
    const auto storage = tile_info->storage();
    out.insert(out.end(), storage.begin(), storage.end());
    return out;
  }
  if (!encoded_frame_data) fatal(kTarget, "Expected encoded frame data");
  out.insert(out.end(), encoded_frame_data->begin(), encoded_frame_data->end());
  return out;
}

// The optional stays engaged around a moved-from bitmap, so is_header gives the same answer
// afterwards; the segment should not be serialised any more.
TileBitmap H264EncodedFrameSegment::take_tile_info() && {
  if (!tile_info) fatal(kTarget, fmt::format("Tile info does not exist: {}", debug()));
  return std::move(*tile_info);
}

std::vector<std::uint8_t> H264EncodedFrameSegment::take_encoded_frame_data() && {
  if (!encoded_frame_data) fatal(kTarget, fmt::format("Encoded frame data does not exist: {}", debug()));
  return std::move(*encoded_frame_data);
}

std::string H264EncodedFrameSegment::display() const {
  if (is_header()) {
    return fmt::format(
        "Segment Header - frame_id: {}, segment_num: {}, total_segments: {}, tile_info_bit_count: {}, "
        "tile_info_dead_bit_count: {}, tile info storage bytes: {}",
        frame_id, segment_num, total_segments, tile_info->bits(), tile_info_dead_bit_count, tile_info->storage().size());
  }
  // Absent data prints as 0 bytes, so this text can be logged for a segment on which data_len
  // would end the process.
  return fmt::format("Segment Data - frame_id: {}, segment_num: {}, total_segments: {}, encoded frame data bytes: {}",
                     frame_id, segment_num, total_segments, encoded_frame_data ? encoded_frame_data->size() : 0);
}

// Prints every payload byte, so the text grows with the segment; display gives sizes only.
std::string H264EncodedFrameSegment::debug() const {
  return fmt::format(
      "H264EncodedFrameSegment {{ frame_id: {}, segment_num: {}, total_segments: {}, tile_info_dead_bit_count: {}, "
      "tile_info: {}, encoded_frame_data: {} }}",
      frame_id, segment_num, total_segments, tile_info_dead_bit_count,
      tile_info ? fmt::format("Some({})", tile_info->debug()) : std::string("None"),
      encoded_frame_data ? fmt::format("Some({})", *encoded_frame_data) : std::string("None"));
}

}  // namespace sorvik_codec::h264
