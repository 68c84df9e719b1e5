// Real displays: enumeration of the window system's screens and the queries of one display, each
// asked of the display list afresh.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/coregraphics/display_list.h"
#include "tessa_edid/edid.h"
#include "tessa_monitor/display_mode.h"
#include "tessa_monitor/error.h"
#include "tessa_monitor/id.h"
#include "tessa_monitor/monitor.h"
#include "tessa_monitor/screen.h"

namespace tessa_monitor {
class Monitor;
}

namespace tessa_monitor::macos {

using platform::coregraphics::DisplayList;

// A real display: its id and the name found while enumerating. Refers to the display only by id;
// stays a valid value after the display is gone.
struct MacMonitor {
  std::string readable_name;
  id::MonitorId id;
  std::shared_ptr<DisplayList> list;

  // Enumerates all displays and gives the first whose id matches; nothing when none does.
  static std::expected<std::optional<Monitor>, Error> for_id(
      std::uint32_t id, std::shared_ptr<DisplayList> list = platform::coregraphics::system_display_list());

  std::string readable_name_copy() const { return readable_name; }
  IntSize dimensions() const;
  std::expected<display_mode::DisplayMode, Error> current_mode() const;
  ScreenFrame screen_coord() const;
  IntSize logical_resolution() const;
  std::vector<std::uint8_t> edid() const;
  monitor::VendorInfo vendor_info() const;
  std::vector<display_mode::DisplayMode> available_modes() const;
  display_mode::DisplayMode max_mode() const;
  std::expected<void, Error> set_screen_position(std::int32_t x, std::int32_t y) const;
};

std::expected<std::vector<Monitor>, Error> enum_monitors(
    std::shared_ptr<DisplayList> list = platform::coregraphics::system_display_list());
std::uint32_t main_id(DisplayList& list);

// Number conversions of the display services' floating-point values.
std::size_t to_size(double v);        // truncates; negative or NaN gives 0; saturates
std::int32_t to_i32(double v);        // truncates; NaN gives 0; saturates
std::uint16_t to_rotation(double v);  // truncates; negative or NaN gives 0; saturates at 65535

namespace utils {
std::optional<std::string> name_for_display_id(DisplayList& list, std::uint32_t id);
std::optional<std::vector<std::uint8_t>> edid_bytes_for_display_id(DisplayList& list, std::uint32_t id);
std::optional<tessa_edid::Edid> edid_for_display_id(DisplayList& list, std::uint32_t id);
}  // namespace utils

}  // namespace tessa_monitor::macos
