#include "sorvik_services_server/video/integrated_meter/saved_rates.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "sorvik_utils/log.h"

namespace sorvik_services_server::video::integrated_meter {
namespace {
constexpr std::string_view kTarget = "sorvik_services_server::video::integrated_meter";
}  // namespace

std::optional<std::string> saved_meter_name(const GlobalState& tree, ResolvedAdapterType type) {
  switch (type) {
    case ResolvedAdapterType::WiFi: {
      const auto ssid = tree.connectivity.current_wifi_ssid();
      return "WiFi-" + ssid.value_or("Unknown");
    }
    case ResolvedAdapterType::EthernetAndWiFi: return std::string("EthernetAndWifi");
    default: return std::nullopt;
  }
}

std::optional<std::uint32_t> saved_meter(const GlobalState& tree, ResolvedAdapterType type) {
  const auto name = saved_meter_name(tree, type);
  if (!name) return std::nullopt;
  auto rate = tree.video.rate_control_storage.rate_for_name(*name);
  if (!rate) {
    sorvik_utils::log::error(kTarget, "Failed to fetch saved meter: {}", rate.error().log_text());
    return std::nullopt;
  }
  return *rate;
}

void save_meter(const GlobalState& tree, ResolvedAdapterType type, std::uint64_t rate) {
  const auto name = saved_meter_name(tree, type);
  if (!name) return;
  const auto stored = static_cast<std::uint32_t>(std::min<std::uint64_t>(rate, std::numeric_limits<std::uint32_t>::max()));
  auto saved = tree.video.rate_control_storage.set_rate_for_name(*name, stored);
  if (!saved) sorvik_utils::log::error(kTarget, "Failed to save last meter value: {}", saved.error().log_text());
}

}  // namespace sorvik_services_server::video::integrated_meter
