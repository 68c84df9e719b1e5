/*
 * Finds where the trailing zeros begin, lists the bytes before that point and counts the rest.
 */
#include "tessa_monitor/util/edid_util.h"

#include <fmt/format.h>

namespace tessa_monitor::util::edid_util {

std::string EdidSummary::debug() const {
  std::size_t end = bytes.size();
  while (end > 0 && bytes[end - 1] == 0) --end;
  std::string out = "[";
  for (std::size_t i = 0; i < end; ++i) {
    if (i) out += ", ";
    out += fmt::format("{}", bytes[i]);
  }
  // {1, 0, 2, 0, 0} gives "[1, 0, 2, [0; 2]]"; all zeros need no separator.
  if (end < bytes.size()) out += fmt::format("{}[0; {}]", end ? ", " : "", bytes.size() - end);
  return out + "]";
}

}  // namespace tessa_monitor::util::edid_util
