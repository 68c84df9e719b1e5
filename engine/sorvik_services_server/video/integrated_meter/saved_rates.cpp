/*
 * Keeps one metered rate per network in the state tree. saved_meter and save_meter both get their
 * key from saved_meter_name, so a rate is found again only while the link type and network give
 * the same name. The name is worked out anew on each call, so after a network change a save goes
 * to the new network's entry.
 */
#include "sorvik_services_server/video/integrated_meter/saved_rates.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "platform/systemconfiguration/network_interfaces.h"
#include "sorvik_utils/log.h"

namespace sorvik_services_server::video::integrated_meter {
namespace {
constexpr std::string_view kSavedRatesTarget = "sorvik_services_server::video::integrated_meter";
}  // namespace

NetworkIdentity system_network_identity(std::filesystem::path root) {
  return [root = std::move(root)]() -> std::optional<std::string> {
    const auto gateway = platform::systemconfiguration::default_gateway(root);
    // Without a gateway hardware address, networks that share an interface name would look alike,
    // so no identity is given.
    if (!gateway || !gateway->hardware_address) return std::nullopt;
    return gateway->interface + "-" + *gateway->hardware_address;
  };
}

std::optional<std::string> saved_meter_name(const GlobalState& tree, ResolvedAdapterType type,
                                            const NetworkIdentity& identity) {
  // An empty identity function counts as an unknown network; calling it would throw
  // std::bad_function_call.
  auto network = [&]() -> std::optional<std::string> { return identity ? identity() : std::nullopt; };
  auto keyed = [&](std::string_view kind, std::optional<std::string> fallback) -> std::optional<std::string> {
    // With identity "eth0-aa:bb", kind "Ethernet" gives "Ethernet-eth0-aa:bb"; without one, the
    // caller's fallback decides.
    if (auto id = network()) return std::string(kind) + "-" + *id;
    return fallback;
  };
  switch (type) {
    case ResolvedAdapterType::WiFi: {
      // A known network name wins, and the gateway is then not looked up at all.
      if (const auto ssid = tree.connectivity.current_wifi_ssid()) return "WiFi-" + *ssid;
      return keyed("WiFi", "WiFi-Unknown");
    }
    case ResolvedAdapterType::EthernetAndWiFi: return keyed("EthernetAndWifi", "EthernetAndWifi");
    case ResolvedAdapterType::Ethernet: return keyed("Ethernet", std::nullopt);
    case ResolvedAdapterType::Thunderbolt: return keyed("Thunderbolt", std::nullopt);
    default: return std::nullopt;
  }
}

std::optional<std::uint32_t> saved_meter(const GlobalState& tree, ResolvedAdapterType type,
                                         const NetworkIdentity& identity) {
  const auto name = saved_meter_name(tree, type, identity);
  if (!name) return std::nullopt;
  auto rate = tree.video.rate_control_storage.rate_for_name(*name);
  if (!rate) {
    sorvik_utils::log::error(kSavedRatesTarget, "Failed to fetch saved meter: {}", rate.error().log_text());
    return std::nullopt;
  }
  return *rate;
}

void save_meter(const GlobalState& tree, ResolvedAdapterType type, std::uint64_t rate, const NetworkIdentity& identity) {
  const auto name = saved_meter_name(tree, type, identity);
  if (!name) return;
  // Clamped before the cast, which would otherwise wrap: 5,000,000,000 is stored as 4,294,967,295,
  // not 705,032,704.
  const auto stored = static_cast<std::uint32_t>(std::min<std::uint64_t>(rate, std::numeric_limits<std::uint32_t>::max()));
  auto saved = tree.video.rate_control_storage.set_rate_for_name(*name, stored);
  if (!saved) sorvik_utils::log::error(kSavedRatesTarget, "Failed to save last meter value: {}", saved.error().log_text());
}

}  // namespace sorvik_services_server::video::integrated_meter
