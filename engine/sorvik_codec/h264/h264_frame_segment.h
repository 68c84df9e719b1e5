// One numbered segment of an H.264 frame and its wire form: frame id (u32 big-endian), segment
// number, total segments, dead-bit count, then the payload: the tile bitmap's storage in the
// header segment (number 0, total at least 2), a slice of the encoded data otherwise. A segment's
// length is that of the message carrying it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sorvik_codec/h264/tile_bitmap.h"

namespace sorvik_codec::h264 {

inline constexpr std::size_t kSegmentHeaderSize = 7;

// Received bytes too short for the segment header; the bytes are not read.
struct SegmentTooShort {
  std::size_t length;
  // "H264 segment of {} bytes is shorter than its 7-byte header"
  std::string to_string() const;
};

struct H264EncodedFrameSegment {
  std::uint32_t frame_id = 0;
  std::uint8_t segment_num = 0;
  std::uint8_t total_segments = 0;
  std::uint8_t tile_info_dead_bit_count = 0;
  std::optional<TileBitmap> tile_info;
  std::optional<std::vector<std::uint8_t>> encoded_frame_data;

  // The dead-bit count is the bitmap's, 0 without one.
  static H264EncodedFrameSegment make(std::uint32_t frame_id, std::uint8_t segment_num, std::uint8_t total_segments,
                                      std::optional<TileBitmap> tile_info,
                                      std::optional<std::vector<std::uint8_t>> encoded_frame_data);
  static H264EncodedFrameSegment new_header(std::uint32_t frame_id, std::uint8_t total_segments, TileBitmap tile_info);

  static std::expected<H264EncodedFrameSegment, SegmentTooShort> from_raw_bytes_vec(std::vector<std::uint8_t> bytes);
  static std::expected<H264EncodedFrameSegment, SegmentTooShort> from_bytes(std::span<const std::uint8_t> bytes);

  // Segment 0 of at least 2, with a bitmap and no data; every other segment is a data segment.
  bool is_header() const;

  // The 7 header bytes, with room reserved for the payload.
  std::vector<std::uint8_t> raw_header_with_frame() const;
  // Bitmap storage bytes of a header segment, else the data length; a data segment without data
  // ends the process.
  std::size_t data_len() const;
  std::optional<std::size_t> tile_info_storage_size() const;
  // Header bytes and payload; a data segment without data ends the process.
  std::vector<std::uint8_t> to_bytes() const;

  // Take the bitmap or the data out; asking for what the segment lacks ends the process.
  TileBitmap take_tile_info() &&;
  std::vector<std::uint8_t> take_encoded_frame_data() &&;

  // "Segment Header - frame_id: …" or "Segment Data - frame_id: …".
  std::string display() const;
  std::string debug() const;

  friend bool operator==(const H264EncodedFrameSegment&, const H264EncodedFrameSegment&) = default;
};

}  // namespace sorvik_codec::h264
