// The device behind a network interface: its resolved sysfs device path and the kernel driver
// bound to it, and whether that driver is one of the USB network-link drivers a tablet's wired
// link uses. Every call reads the system afresh; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::systemconfiguration {

struct InterfaceDevice {
  std::string path;                   // <root>/sys/class/net/<name>/device, every link resolved
  std::optional<std::string> driver;  // the name of the bound driver, when one is bound
};

// None when the interface has no device (a bridge, a software link) or the name is not a plain
// interface name (empty, ".", "..", or holding "/").
std::optional<InterfaceDevice> interface_device(std::string_view name, const std::filesystem::path& root = "/");

// cdc_ncm, cdc_ether, rndis_host and ipheth.
bool is_usb_network_driver(std::string_view driver);

// Whether <root>/sys/class/net can be listed at all.
bool interface_list_available(const std::filesystem::path& root = "/");

}  // namespace platform::systemconfiguration
