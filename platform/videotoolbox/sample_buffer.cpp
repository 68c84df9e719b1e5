/*
 * Looks up H.264 parameter sets by index and writes NAL units behind their length.
 */
#include "platform/videotoolbox/sample_buffer.h"

namespace platform::videotoolbox {

// Valid indexes run from 0 to the number of sets minus one; with no sets, every index gives
// kParamErr.
std::expected<ParameterSet, OSStatus> FormatDescription::h264_parameter_set_at_index(std::size_t index) const {
  if (index >= h264_parameter_sets.size()) return std::unexpected(kParamErr);
  return ParameterSet{h264_parameter_sets[index], nal_unit_header_length};
}

// Appends after what out already holds, high byte first: a 300-byte unit gets the prefix 00 00 01
// 2C.
void append_length_prefixed(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> unit) {
  const auto n = static_cast<std::uint32_t>(unit.size());
  out.insert(out.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                         static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
  out.insert(out.end(), unit.begin(), unit.end());
}

}  // namespace platform::videotoolbox
