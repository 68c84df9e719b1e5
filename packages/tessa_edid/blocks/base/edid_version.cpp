/*
 * Copies the version and revision to two bytes and back.
 */
#include "tessa_edid/blocks/base/edid_version.h"

#include <fmt/format.h>

#include "tessa_edid/blocks.h"

namespace tessa_edid::blocks::base::edid_version {

void EdidVersion::fill(std::span<std::uint8_t> bytes) const {
  detail::require_fill_size(bytes, 2);
  // The cast keeps the low eight bits, so both numbers must be at most 255 to read back unchanged;
  // parsed values meet this by construction.
  bytes[0] = static_cast<std::uint8_t>(version);
  bytes[1] = static_cast<std::uint8_t>(revision);
}

EdidVersion EdidVersion::parse(std::span<const std::uint8_t> bytes) {
  detail::require_parse_size(bytes, 2);
  return EdidVersion{bytes[0], bytes[1]};
}

std::string debug(const EdidVersion& v) {
  return fmt::format("EdidVersion {{ version: {}, revision: {} }}", v.version, v.revision);
}

}  // namespace tessa_edid::blocks::base::edid_version
