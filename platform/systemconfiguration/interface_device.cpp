/*
 * Finds the device and driver behind a network interface by following its sysfs links, treating
 * missing entries as ordinary results.
 */
#include "platform/systemconfiguration/interface_device.h"

#include <array>
#include <system_error>

namespace platform::systemconfiguration {

namespace fs = std::filesystem;

std::optional<InterfaceDevice> interface_device(std::string_view name, const fs::path& root) {
  // The name becomes one path component, so a slash or ".." would lead out of the class directory.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return std::nullopt;
  std::error_code ec;
  const fs::path device = fs::canonical(root / "sys/class/net" / fs::path(name) / "device", ec);
  if (ec) return std::nullopt;
  InterfaceDevice out;
  out.path = device.string();
  // The link's last component is the driver's name: a target ending in "drivers/cdc_ncm" gives
  // "cdc_ncm". Failure here just leaves the driver unset.
  if (const fs::path driver = fs::read_symlink(device / "driver", ec); !ec && !driver.filename().empty()) {
    out.driver = driver.filename().string();
  }
  return out;
}

bool is_usb_network_driver(std::string_view driver) {
  static constexpr std::array<std::string_view, 4> kDrivers{"cdc_ncm", "cdc_ether", "rndis_host", "ipheth"};
  for (auto known : kDrivers) {
    if (driver == known) return true;
  }
  return false;
}

bool interface_list_available(const fs::path& root) {
  std::error_code ec;
  return fs::is_directory(root / "sys/class/net", ec);
}

}  // namespace platform::systemconfiguration
