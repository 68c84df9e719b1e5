// The H.264 parameter sets of a format description, and their Annex B form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "platform/videotoolbox/sample_buffer.h"

namespace apple_api::video_toolbox::format_description {

struct H264ParameterSet {
  std::span<const std::uint8_t> bytes;  // borrowed from the description
  std::int32_t nal_unit_header_length = 0;

  // Appends 00 00 00 01 and the set's bytes.
  void append_to(std::vector<std::uint8_t>& out) const;
};

struct FormatDescription {
  // The set at `index` (0: sequence, 1: picture parameter set), or the platform's status.
  static std::expected<H264ParameterSet, std::int32_t> h264_parameter_set_at_index(
      const platform::videotoolbox::FormatDescription& description, std::size_t index);
};

}  // namespace apple_api::video_toolbox::format_description
