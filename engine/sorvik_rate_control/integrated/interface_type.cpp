/*
 * Sorts an adapter type into wired or Wi-Fi and supplies the machine parameters for that class.
 * Only the Wi-Fi path calls the lookup, whose answer becomes the link speed and later the
 * machine's cold start ceiling. The lookup's outcomes are kept apart: an error gives speed 0, no
 * interface gives an assumed speed, and a named interface gives its converted rate.
 */
#include "sorvik_rate_control/integrated/interface_type.h"

#include <string_view>

#include "sorvik_utils/float_text.h"
#include "sorvik_utils/log.h"
#include "tessa_sysinfo/network.h"

namespace sorvik_rate_control::integrated {
namespace {

constexpr std::string_view kInterfaceTypeTarget = "sorvik_rate_control::integrated";

// When no interface is connected the link is taken to run at 100 Mbit/s.
constexpr double kUnknownWifiLinkSpeed = 12'500'000;
// One unit is 500 bits per second, so a rate of 200,000 gives 12,500,000 bytes per second, the
// same speed as the assumed one above.
constexpr double kBytesPerSecondPerRateUnit = 62.5;

constexpr double kDecisionIntervalMs = 5;
constexpr double kLatencyThreshold = 0.0035;
constexpr double kWiredInitialThroughput = 26'214'400;
constexpr double kWiredThroughputThreshold = 51'200;
constexpr double kWifiInitialThroughput = 1'024'000;
constexpr double kWifiThroughputThreshold = 15'360;

}  // namespace

WifiLookup system_wifi_lookup() {
  return []() -> std::expected<std::optional<WifiInterface>, std::string> {
    const auto connected = tessa_sysinfo::network::WiFiManager{}.connected_interface();
    if (!connected) return std::nullopt;
    // The platform's record carries no link rate.
    return WifiInterface{connected->name, 0};
  };
}

InterfaceType InterfaceType::from(ResolvedAdapterType type, const WifiLookup& lookup) {
  // Relies on the order of the enumerators: everything after EthernetAndWiFi is wired, and that
  // value and those before it are Wi-Fi. A new adapter type must be placed on the right side of
  // it.
  if (type > ResolvedAdapterType::EthernetAndWiFi) return wired();
  const auto connected = lookup();
  if (!connected) {
    sorvik_utils::log::error(kInterfaceTypeTarget, "Error fetching Wifi link speed: {}", connected.error());
    return wifi(0);
  }
  // The outer result says whether the lookup worked, the inner optional whether an interface is
  // connected.
  if (!*connected) {
    sorvik_utils::log::info(kInterfaceTypeTarget, "No wifi link speed available");
    return wifi(kUnknownWifiLinkSpeed);
  }
  const WifiInterface& found = **connected;
  // An interface without a name gets speed 0 whatever its rate field says.
  return wifi(found.name ? static_cast<double>(found.rate) * kBytesPerSecondPerRateUnit : 0);
}

double InterfaceType::default_initial_throughput() const {
  return kind_ == Kind::Wired ? kWiredInitialThroughput : kWifiInitialThroughput;
}

sorvik_state_machine::Parameters InterfaceType::parameters(std::optional<double> initial_throughput) const {
  // Only an absent value is replaced; a given 0 is passed on as 0.
  const double initial = initial_throughput.value_or(default_initial_throughput());
  // The values are positional and must follow the field order of Parameters. The last is the cold
  // start ceiling, 0 for wired and the link speed for Wi-Fi.
  if (kind_ == Kind::Wired) return {kDecisionIntervalMs, initial, kWiredThroughputThreshold, kLatencyThreshold, 0};
  return {kDecisionIntervalMs, initial, kWifiThroughputThreshold, kLatencyThreshold, link_speed_};
}

std::string InterfaceType::to_string() const {
  if (kind_ == Kind::Wired) return "Wired";
  return "Wifi(" + sorvik_utils::float_text::plain_f64(link_speed_) + ")";
}

}  // namespace sorvik_rate_control::integrated
