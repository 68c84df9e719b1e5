// platform/iokit/power_sources: the machine's power sources as the power-source information
// describes them, read from /sys/class/power_supply (under a root that tests replace with a
// fixture tree), and notices of their changes from libudev. A supply of type "Battery" whose scope
// is not "Device" is an internal source; a peripheral's battery is external. The machine is on AC
// power while a "Mains" or "USB" supply is online.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/main_queue.h"

namespace platform::iokit::power_sources {

inline constexpr std::string_view kTransportTypeInternal = "Internal";
inline constexpr std::string_view kTransportTypeExternal = "External";
inline constexpr std::string_view kPowerSourceStateAC = "AC Power";
inline constexpr std::string_view kPowerSourceStateBattery = "Battery Power";

// One battery's "Transport Type", "Power Source State" and "Current Capacity" (percent).
struct PowerSourceDescription {
  std::string name;
  std::string transportType;
  std::string powerSourceState;
  std::int64_t currentCapacity = 0;
  friend bool operator==(const PowerSourceDescription&, const PowerSourceDescription&) = default;
};

inline const std::filesystem::path kSystemPowerSupplyRoot = "/sys/class/power_supply";

// The batteries under `root`, in name order; none when the folder is missing.
std::vector<PowerSourceDescription> copyPowerSources(const std::filesystem::path& root = kSystemPowerSupplyRoot);

// Ends the notices when released; a notice already posted then runs no callback.
class PowerSourceNotifications {
 public:
  virtual ~PowerSourceNotifications() = default;
};

// `changed` runs on `queue` after each change of a power supply. An error when the device
// monitor cannot be opened.
std::expected<std::unique_ptr<PowerSourceNotifications>, std::string> notifyPowerSourceChanges(
    std::shared_ptr<dispatch::MainQueue> queue, std::function<void()> changed);

}  // namespace platform::iokit::power_sources
