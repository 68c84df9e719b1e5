// The 32-bit display id by which the engine names a display.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/coregraphics/display_list.h"

namespace tessa_monitor::id {

struct MonitorId {
  std::uint32_t value = 0;

  // The main display's id.
  static MonitorId main(const std::shared_ptr<platform::coregraphics::DisplayList>& list =
                            platform::coregraphics::system_display_list());
  std::string to_string() const;  // the decimal number
  std::string debug() const;      // "MonitorId(7)"
  bool operator==(const MonitorId&) const = default;
};

}  // namespace tessa_monitor::id
