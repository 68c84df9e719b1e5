// One compressed output of a compression session: its bytes (NAL units, each behind its length as
// 4 big-endian bytes), the format description with the stream's parameter sets, and the sample
// attachments. A plain value owned by whoever receives it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "platform/videotoolbox/status_codes.h"

namespace platform::videotoolbox {

struct ParameterSet {
  std::span<const std::uint8_t> bytes;  // borrowed from the description
  std::int32_t nal_unit_header_length = 4;
};

struct FormatDescription {
  std::vector<std::vector<std::uint8_t>> h264_parameter_sets;  // SPS first, then PPS
  std::int32_t nal_unit_header_length = 4;

  // kParamErr for an index past the last set.
  std::expected<ParameterSet, OSStatus> h264_parameter_set_at_index(std::size_t index) const;
};

// The sample's data, which the reader makes contiguous before reading.
struct BlockBuffer {
  std::vector<std::uint8_t> bytes;
  // A scripted failure of making the buffer contiguous (0: it succeeds).
  OSStatus contiguous_status = kNoErr;
};

struct SampleAttachments {
  bool not_sync = false;  // the sample is not a sync (key) frame
};

struct SampleBuffer {
  bool valid = true;
  bool data_ready = true;
  std::optional<BlockBuffer> data_buffer;
  std::optional<FormatDescription> format_description;
  // Absent when the sample has no attachments array; the first entry describes the sample.
  std::optional<std::vector<SampleAttachments>> attachments;
};

// Appends `unit` behind its length as 4 big-endian bytes, the layout of a sample's data.
void append_length_prefixed(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> unit);

}  // namespace platform::videotoolbox
