#include "apple_api/video_toolbox/format_description.h"

namespace apple_api::video_toolbox::format_description {

void H264ParameterSet::append_to(std::vector<std::uint8_t>& out) const {
  out.insert(out.end(), {0, 0, 0, 1});
  out.insert(out.end(), bytes.begin(), bytes.end());
}

std::expected<H264ParameterSet, std::int32_t> FormatDescription::h264_parameter_set_at_index(
    const platform::videotoolbox::FormatDescription& description, std::size_t index) {
  auto set = description.h264_parameter_set_at_index(index);
  if (!set) return std::unexpected(set.error());
  return H264ParameterSet{set->bytes, set->nal_unit_header_length};
}

}  // namespace apple_api::video_toolbox::format_description
