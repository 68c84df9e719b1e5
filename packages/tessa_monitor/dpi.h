// Dots per inch of a display's logical resolution.
#pragma once

#include <string>

#include "tessa_monitor/screen.h"

namespace tessa_monitor::dpi {

struct Dpi {
  FloatSize computed;
  bool operator==(const Dpi&) const = default;
};

inline std::string debug(const Dpi& d) { return "Dpi { computed: " + tessa_monitor::debug(d.computed) + " }"; }

}  // namespace tessa_monitor::dpi
