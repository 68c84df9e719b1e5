// A display, real or mock, and the enumeration of the machine's displays. Real displays query the
// display list on every call; a mock answers from its stored values. Monitors may be used from any
// thread; a mock's frame is behind its own lock.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tessa_monitor/display_mode.h"
#include "tessa_monitor/dpi.h"
#include "tessa_monitor/error.h"
#include "tessa_monitor/id.h"
#include "tessa_monitor/macos.h"
#include "tessa_monitor/mock.h"
#include "tessa_monitor/monitor.h"
#include "tessa_monitor/screen.h"

namespace tessa_monitor {

// Every field of a `MockOptions`, fixed once made, except the frame.
struct MockMonitor {
  std::optional<IntSize> logical_resolution;
  monitor::VendorInfo vendor_info;
  std::string readable_name;
  IntSize pixel_resolution;
  double refresh_rate = 60.0;
  IntSize dimensions;
  mock::LockedFrame coords;
  id::MonitorId id;
  std::uint16_t rotation = 0;
  std::shared_ptr<platform::coregraphics::DisplayList> list;
};

class Monitor {
 public:
  explicit Monitor(macos::MacMonitor real) : kind_(std::move(real)) {}
  explicit Monitor(MockMonitor mock) : kind_(std::move(mock)) {}

  static std::expected<Monitor, Error> main(
      std::shared_ptr<platform::coregraphics::DisplayList> list = platform::coregraphics::system_display_list());
  static std::expected<Monitor, Error> from_id(
      std::uint32_t id,
      std::shared_ptr<platform::coregraphics::DisplayList> list = platform::coregraphics::system_display_list());

  bool is_mock() const { return std::holds_alternative<MockMonitor>(kind_); }
  id::MonitorId id() const;
  std::string name() const;
  bool is_main() const;
  monitor::VendorInfo vendor_info() const;
  std::expected<display_mode::DisplayMode, Error> current_mode() const;
  std::vector<display_mode::DisplayMode> available_modes() const;
  display_mode::DisplayMode max_mode() const;
  IntSize pixel_resolution() const;
  IntSize logical_resolution() const;
  IntSize dimensions() const;  // millimetres
  ScreenFrame screen_coord() const;
  std::pair<std::int32_t, std::int32_t> screen_position() const;
  std::expected<void, Error> set_screen_position(std::int32_t x, std::int32_t y) const;
  FloatSize screen_scale() const;
  dpi::Dpi dpi() const;
  FloatSize ppi() const;
  std::uint16_t rotation() const;
  std::vector<std::uint8_t> edid() const;

  // "0. Mocked Monitor [1920px x 1080px @ 60.00Hz] (1920 x 1080 @ (1, 1))"
  std::string to_string() const;
  std::string debug() const;

 private:
  // Mutable only for the mock's locked frame, which `set_screen_position` moves.
  mutable std::variant<macos::MacMonitor, MockMonitor> kind_;
};

std::expected<std::vector<Monitor>, Error> enum_monitors(
    std::shared_ptr<platform::coregraphics::DisplayList> list = platform::coregraphics::system_display_list());
// The monitors whose vendor id equals `vendor_id` byte for byte, in enumeration order.
std::expected<std::vector<Monitor>, Error> enum_monitors_from_vendor_id(
    std::string_view vendor_id,
    std::shared_ptr<platform::coregraphics::DisplayList> list = platform::coregraphics::system_display_list());

}  // namespace tessa_monitor
