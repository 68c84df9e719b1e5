// Mock displays: stored properties that answer the same questions as a real display.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/coregraphics/display_list.h"
#include "tessa_monitor/id.h"
#include "tessa_monitor/monitor.h"
#include "tessa_monitor/screen.h"

namespace tessa_monitor {
class Monitor;
}

namespace tessa_monitor::mock {

// A frame behind its own lock; a copy gets a new lock holding the same frame.
class LockedFrame {
 public:
  LockedFrame() = default;
  explicit LockedFrame(ScreenFrame f) : frame_(f) {}
  LockedFrame(const LockedFrame& other) : frame_(other.get()) {}
  LockedFrame& operator=(const LockedFrame& other) {
    if (this != &other) set(other.get());
    return *this;
  }
  ScreenFrame get() const {
    std::lock_guard lock(mutex_);
    return frame_;
  }
  void set(ScreenFrame f) {
    std::lock_guard lock(mutex_);
    frame_ = f;
  }
  void set_origin(std::int32_t x, std::int32_t y) {
    std::lock_guard lock(mutex_);
    frame_.left = x;
    frame_.top = y;
  }

 private:
  mutable std::mutex mutex_;
  ScreenFrame frame_;
};

struct MockOptions {
  std::optional<IntSize> logical_resolution;  // absent: equal to the pixel resolution
  monitor::VendorInfo vendor_info;
  std::string readable_name;
  IntSize pixel_resolution;
  double refresh_rate = 60.0;
  IntSize dimensions;  // millimetres
  LockedFrame coords_;
  id::MonitorId id;
  std::uint16_t rotation = 0;

  // 1920 × 1080.
  MockOptions();
  static MockOptions with_pixel_res(std::size_t width, std::size_t height);

  // A mock display holding a copy of this record; `list` answers which display is the main one.
  Monitor mock(std::shared_ptr<platform::coregraphics::DisplayList> list =
                   platform::coregraphics::system_display_list()) const;
  // An EDID 1.4 of this record: its vendor data, a digital 8-bit DisplayPort input, its size, and
  // descriptors holding its mode as a detailed timing and its name.
  std::vector<std::uint8_t> edid() const;
  ScreenFrame coords() const { return coords_.get(); }
  void update_coords(ScreenFrame frame) { coords_.set(frame); }
  MockOptions screen_coord(ScreenFrame frame) &&;
  MockOptions vendor_info_with(monitor::VendorInfo info) &&;

 private:
  MockOptions(std::size_t width, std::size_t height);
};

// The EDID of a mock with these properties (shared by `MockOptions` and mock `Monitor`s).
std::vector<std::uint8_t> mock_edid(const monitor::VendorInfo& vendor, const std::string& name, IntSize pixels,
                                    double refresh_rate, IntSize dimensions);

}  // namespace tessa_monitor::mock
