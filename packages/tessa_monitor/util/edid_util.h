// Raw EDID bytes, for printing only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessa_monitor::util::edid_util {

struct EdidSummary {
  std::vector<std::uint8_t> bytes;
  // The bytes in decimal as a list; a trailing run of zeros is one last entry "[0; n]".
  std::string debug() const;
};

}  // namespace tessa_monitor::util::edid_util
