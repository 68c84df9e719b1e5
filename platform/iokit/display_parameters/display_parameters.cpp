/*
 * Lists screens that have an EDID and reads or sets the brightness of the built-in panel. Both
 * brightness calls check the key, let backlight() choose a device afresh, and convert between a
 * fraction from 0 to 1 and the device's own steps. Reading uses the files under backlightRoot,
 * while setting goes through a BrightnessWriter, by default one that asks logind over D-Bus.
 */
#include "platform/iokit/display_parameters/display_parameters.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <fstream>

namespace platform::iokit {
namespace fs = std::filesystem;

std::vector<DisplayRegistryEntry> display_registry(coregraphics::DisplayList& list) {
  std::vector<DisplayRegistryEntry> out;
  for (const auto& screen : list.screens()) {
    // Skipped screens leave no gap, so a position in the result need not match one in
    // list.screens().
    if (!screen.id || !list.edid(*screen.id)) continue;
    DisplayRegistryEntry e;
    e.service = *screen.id;
    e.vendorID = list.vendor_number(*screen.id);
    e.productID = list.model_number(*screen.id);
    // Zero stands for no serial number, and the field then stays unset.
    if (const std::uint32_t serial = list.serial_number(*screen.id)) e.serialNumber = serial;
    e.productName = list.product_name(*screen.id);
    out.push_back(std::move(e));
  }
  return out;
}

namespace {

// Read as signed 64-bit so that "-1" and 4294967296 are refused instead of wrapping; a missing
// file fails the extraction and gives none too.
std::optional<std::uint32_t> read_number(const fs::path& path) {
  std::ifstream in(path);
  long long value = -1;
  if (!(in >> value) || value < 0 || value > 0xFFFFFFFFll) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::string read_word(const fs::path& path) {
  std::ifstream in(path);
  std::string word;
  in >> word;
  return word;
}

// Opens a connection for each call and closes it again, so calls share nothing but the address; an
// empty address means the system bus.
class LogindBrightnessWriter final : public BrightnessWriter {
 public:
  explicit LogindBrightnessWriter(std::string address) : address_(std::move(address)) {}

  std::int32_t setBrightness(const std::string& device, std::uint32_t value) override {
    sd_bus* bus = nullptr;
    int r = 0;
    if (address_.empty()) {
      r = sd_bus_open_system(&bus);
    } else if ((r = sd_bus_new(&bus)) >= 0) {
      // Must come before the start: it makes the connection introduce itself to a message bus,
      // which refuses other calls until then.
      if ((r = sd_bus_set_address(bus, address_.c_str())) >= 0 && (r = sd_bus_set_bus_client(bus, 1)) >= 0) {
        r = sd_bus_start(bus);
      }
    }
    if (r >= 0) {
      sd_bus_error error{};
      r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                             "org.freedesktop.login1.Session", "SetBrightness", &error, nullptr, "ssu", "backlight",
                             device.c_str(), value);
      if (r < 0 && sd_bus_error_has_name(&error, SD_BUS_ERROR_ACCESS_DENIED)) r = -EACCES;
      sd_bus_error_free(&error);
    }
    // Reached on failures too, when bus may still be null, which this call accepts.
    sd_bus_flush_close_unref(bus);
    if (r >= 0) return kIOReturnSuccess;
    return r == -EACCES || r == -EPERM ? kIOReturnNotPermitted : kIOReturnError;
  }

 private:
  std::string address_;
};

}  // namespace

std::shared_ptr<BrightnessWriter> logind_brightness_writer(std::string bus_address) {
  return std::make_shared<LogindBrightnessWriter>(std::move(bus_address));
}

DisplayParameters::DisplayParameters(DisplayParametersOptions options) : options_(std::move(options)) {
  // Filled in here so that the other methods can call both without a check.
  if (!options_.writer) options_.writer = logind_brightness_writer();
  if (!options_.isBuiltIn) options_.isBuiltIn = x11_is_built_in_panel;
}

std::optional<DisplayParameters::Backlight> DisplayParameters::backlight(std::uint32_t service) const {
  if (!options_.isBuiltIn(service)) return std::nullopt;
  std::error_code ec;
  // The kernel's own preference: firmware interfaces over platform drivers over raw registers.
  static constexpr std::array<std::string_view, 3> kTypes = {"firmware", "platform", "raw"};
  std::vector<std::pair<std::size_t, fs::path>> found;
  // With the error code, a missing folder yields an empty range, and the result is none.
  for (const auto& entry : fs::directory_iterator(options_.backlightRoot, ec)) {
    // A type not in the list, or an unreadable one, gets rank 3 and is tried last.
    const auto rank = std::find(kTypes.begin(), kTypes.end(), read_word(entry.path() / "type")) - kTypes.begin();
    found.emplace_back(static_cast<std::size_t>(rank), entry.path());
  }
  // Equal ranks are ordered by path, so the choice does not depend on directory order.
  std::sort(found.begin(), found.end());
  for (const auto& [rank, path] : found) {
    const auto brightness = read_number(path / "brightness");
    const auto maximum = read_number(path / "max_brightness");
    // A maximum of zero is passed over because getFloatParameter() divides by it.
    if (brightness && maximum && *maximum > 0) return Backlight{path.filename().string(), *brightness, *maximum};
  }
  return std::nullopt;
}

std::expected<float, std::int32_t> DisplayParameters::getFloatParameter(std::uint32_t service, std::string_view key) const {
  if (key != kIODisplayBrightnessKey) return std::unexpected(kIOReturnUnsupported);
  const auto b = backlight(service);
  if (!b) return std::unexpected(kIOReturnUnsupported);
  return std::min(1.0f, static_cast<float>(b->brightness) / static_cast<float>(b->maximum));
}

std::int32_t DisplayParameters::setFloatParameter(std::uint32_t service, std::string_view key, float value) const {
  if (key != kIODisplayBrightnessKey) return kIOReturnUnsupported;
  const auto b = backlight(service);
  if (!b) return kIOReturnUnsupported;
  // Has to precede the clamp, which lets NaN through, and rounding NaN to an integer has no
  // defined value.
  if (std::isnan(value)) return kIOReturnError;
  const float clamped = std::clamp(value, 0.0f, 1.0f);
  // Rounds to the nearest step: 0.5 with a maximum of 255 is 127.5 and becomes 128.
  return options_.writer->setBrightness(b->device, static_cast<std::uint32_t>(std::lround(clamped * b->maximum)));
}

}  // namespace platform::iokit
