// The display registry and display parameters. The registry stands in for the I/O registry's
// display services: one entry per display of a display list that has an EDID; its service is the
// display id, its vendor, product and serial come from the EDID (the serial absent when 0) with
// the EDID's name. Brightness exists for the built-in panel only (an eDP, LVDS or DSI connector),
// read from the backlight class directory (injectable root) as a fraction of its maximum; other
// displays answer kIOReturnUnsupported. Writes go through logind's Session.SetBrightness, since
// the sysfs file belongs to root. Thread-safe; calls block on files and the bus.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/coregraphics/display_list.h"

namespace platform::iokit {

inline constexpr std::int32_t kIOReturnSuccess = 0;
inline constexpr std::int32_t kIOReturnError = static_cast<std::int32_t>(0xE00002BC);
inline constexpr std::int32_t kIOReturnUnsupported = static_cast<std::int32_t>(0xE00002C7);
inline constexpr std::int32_t kIOReturnNotPermitted = static_cast<std::int32_t>(0xE00002E2);
inline constexpr std::string_view kIODisplayBrightnessKey = "brightness";

struct DisplayRegistryEntry {
  std::uint32_t service = 0;
  std::optional<std::int64_t> vendorID, productID, serialNumber;
  std::optional<std::string> productName;
};

std::vector<DisplayRegistryEntry> display_registry(coregraphics::DisplayList& list);

class BrightnessWriter {
 public:
  virtual ~BrightnessWriter() = default;
  // `device` names a directory of the backlight class; `value` is in its own steps.
  virtual std::int32_t setBrightness(const std::string& device, std::uint32_t value) = 0;
};

// logind's SetBrightness on the caller's session, over the bus at `bus_address` (empty: the
// system bus).
std::shared_ptr<BrightnessWriter> logind_brightness_writer(std::string bus_address = {});

// Built-in when the X output `id` of DISPLAY has an eDP, LVDS or DSI connector name.
bool x11_is_built_in_panel(coregraphics::DisplayId id);

struct DisplayParametersOptions {
  std::filesystem::path backlightRoot = "/sys/class/backlight";
  std::shared_ptr<BrightnessWriter> writer;               // logind's when null
  std::function<bool(std::uint32_t service)> isBuiltIn;  // x11_is_built_in_panel when empty
};

class DisplayParameters {
 public:
  explicit DisplayParameters(DisplayParametersOptions options = {});
  // 0 to 1.
  std::expected<float, std::int32_t> getFloatParameter(std::uint32_t service, std::string_view key) const;
  // `value` is clamped to 0 to 1.
  std::int32_t setFloatParameter(std::uint32_t service, std::string_view key, float value) const;

 private:
  struct Backlight {
    std::string device;
    std::uint32_t brightness = 0, maximum = 0;
  };
  std::optional<Backlight> backlight(std::uint32_t service) const;

  DisplayParametersOptions options_;
};

}  // namespace platform::iokit
