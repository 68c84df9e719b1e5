/*
 * Joins two views of the network, the interfaces under sources.root and the system's address list,
 * into adapters with a kind, addresses and Wi-Fi rate. get_ip_addresses filters that result by
 * kind and version and then moves IPv4 link-local addresses back, while get_default_ips asks for
 * the default interface directly and does not sort. Failures come back as NetworkError, and
 * nothing is kept between calls.
 */
#include "tessa_sysinfo/network.h"

#include <algorithm>
#include <map>

#include "sorvik_utils/log.h"

namespace tessa_sysinfo::network {
namespace sc = platform::systemconfiguration;

namespace {

bool is_v4_link_local(const IpAddr& ip) { return !ip.v6 && ip.bytes[0] == 169 && ip.bytes[1] == 254; }

}  // namespace

std::string_view to_string(AdapterType t) {
  switch (t) {
    case AdapterType::WiFi: return "WiFi";
    case AdapterType::P2PWiFi: return "P2PWiFi";
    case AdapterType::Ethernet: return "Ethernet";
    case AdapterType::USB: return "USB";
    case AdapterType::Thunderbolt: return "Thunderbolt";
    case AdapterType::P2PUSB: return "P2PUSB";
    case AdapterType::Unknown: break;
  }
  return "Unknown";
}

// Compares against to_string for each listed value, so both directions share one spelling. An
// enumerator missing from this list would have a name that cannot be read back.
std::optional<AdapterType> adapter_type_from_name(std::string_view name) {
  for (auto t : {AdapterType::Unknown, AdapterType::WiFi, AdapterType::P2PWiFi, AdapterType::Ethernet,
                 AdapterType::USB, AdapterType::Thunderbolt, AdapterType::P2PUSB}) {
    if (to_string(t) == name) return t;
  }
  return std::nullopt;
}

std::string NetworkError::to_string() const {
  if (kind == Kind::DefaultInterfaceError) return "Error fetching default network adapter information";
  return "IO Error: " + io_error;
}

AdapterType adapter_type(sc::InterfaceKind kind) {
  switch (kind) {
    case sc::InterfaceKind::IEEE80211: return AdapterType::WiFi;
    case sc::InterfaceKind::Ethernet: return AdapterType::Ethernet;
    case sc::InterfaceKind::Thunderbolt: return AdapterType::Thunderbolt;
    default: return AdapterType::Unknown;
  }
}

std::expected<std::vector<NetworkAdapter>, NetworkError> get_network_adapters(const Sources& sources) {
  auto addresses = sc::interface_addresses();
  if (!addresses) return std::unexpected(NetworkError{NetworkError::Kind::IoError, addresses.error().message()});
  // Keyed by system interface name, because an interface can hold several addresses, each arriving
  // as its own entry. push_back keeps their order.
  std::map<std::string, std::vector<IpAddr>> by_name;
  for (const auto& a : *addresses) by_name[a.interface].push_back(a.address);
  std::vector<NetworkAdapter> out;
  for (const auto& ni : sc::copy_all(sources.root)) {
    NetworkAdapter adapter;
    adapter.name = ni.display_name.value_or(ni.bsd_name.empty() ? "Unknown" : ni.bsd_name);
    adapter.if_type = adapter_type(ni.kind);
    if (auto it = by_name.find(ni.bsd_name); it != by_name.end()) adapter.ips = it->second;
    // A null client is allowed and leaves both speeds at 0; otherwise the single transmit rate
    // serves for both directions.
    if (adapter.if_type == AdapterType::WiFi && sources.wifi) {
      adapter.uplink_speed = adapter.downlink_speed = sources.wifi->transmit_rate();
    }
    out.push_back(std::move(adapter));
  }
  return out;
}

std::expected<std::vector<IpAddr>, NetworkError> get_ip_addresses(AdapterType type, std::optional<IpVersion> version,
                                                                  const Sources& sources) {
  auto adapters = get_network_adapters(sources);
  if (!adapters) return std::unexpected(adapters.error());
  std::vector<IpAddr> out;
  for (const auto& a : *adapters) {
    if (a.if_type != type) continue;
    for (const auto& ip : a.ips) {
      // Without a version every address passes. For V4 the left side is false, which equals ip.v6
      // for an IPv4 address and differs for an IPv6 one.
      if (!version || (*version == IpVersion::V6) == ip.v6) out.push_back(ip);
    }
  }
  sort_link_local_last(out);
  return out;
}

void sort_link_local_last(std::vector<IpAddr>& ips) {
  // Only IPv4 pairs are ordered; an IPv6 address compares equal to every address. Such an order is
  // not a strict weak ordering, so a stable partition of each IPv4-only run does the sorting.
  auto run = ips.begin();
  while (run != ips.end()) {
    // An IPv6 address ends the run and keeps its place; two in a row give an empty run, which the
    // partition leaves alone.
    auto end = std::find_if(run, ips.end(), [](const IpAddr& ip) { return ip.v6; });
    std::stable_partition(run, end, [](const IpAddr& ip) { return !is_v4_link_local(ip); });
    // Skips the IPv6 address that ended the run; stepping past ips.end() would be undefined.
    run = end == ips.end() ? end : std::next(end);
  }
}

std::expected<std::vector<IpAddr>, NetworkError> get_default_ips(std::optional<IpVersion> version,
                                                                 const Sources& sources) {
  auto def = sc::default_interface(sources.root);
  if (!def) {
    sorvik_utils::log::error("tessa_sysinfo::network", "Error fetching default network interface: {}", def.error());
    return std::unexpected(NetworkError{NetworkError::Kind::DefaultInterfaceError, {}});
  }
  std::vector<IpAddr> out;
  if (!version || *version == IpVersion::V4) {
    for (const auto& a : def->v4) out.push_back(a.address);
  }
  if (!version || *version == IpVersion::V6) {
    for (const auto& a : def->v6) out.push_back(a.address);
  }
  return out;
}

std::vector<std::string> get_connected_networks(const Sources& sources) {
  if (sources.wifi) {
    // A joined network gives one element; a null client and an unknown SSID both reach the
    // warning, which is repeated on each call.
    if (auto ssid = sources.wifi->ssid()) return {*ssid};
  }
  sorvik_utils::log::warn("tessa_sysinfo::network",
                          "get_connected_networks() will return nothing without location services enabled");
  return {};
}

std::optional<NetworkAdapter> adapter_for_address(const std::vector<NetworkAdapter>& adapters, const IpAddr& address) {
  for (const auto& a : adapters) {
    if (std::find(a.ips.begin(), a.ips.end(), address) != a.ips.end()) return a;
  }
  return std::nullopt;
}

}  // namespace tessa_sysinfo::network
