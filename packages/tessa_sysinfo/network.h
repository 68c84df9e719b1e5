// Network adapters with their kind, addresses and link speed; the addresses of one kind of adapter
// or of the default route; the joined Wi-Fi network. Every call queries the platform afresh.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/corewlan/wifi_client.h"
#include "platform/systemconfiguration/network_interfaces.h"

namespace tessa_sysinfo::network {

using IpAddr = platform::systemconfiguration::IpAddress;

enum class AdapterType : std::uint8_t { Unknown = 0, WiFi = 1, P2PWiFi = 2, Ethernet = 3, USB = 4, Thunderbolt = 5, P2PUSB = 6 };
std::string_view to_string(AdapterType t);
// Exact, case-sensitive names only.
std::optional<AdapterType> adapter_type_from_name(std::string_view name);

enum class IpVersion { V4, V6 };

struct NetworkAdapter {
  std::string name;
  AdapterType if_type = AdapterType::Unknown;
  std::vector<IpAddr> ips;
  double uplink_speed = 0.0;    // Mbit/s
  double downlink_speed = 0.0;  // Mbit/s
};

struct NetworkError {
  enum class Kind { IoError, DefaultInterfaceError };
  Kind kind = Kind::IoError;
  std::string io_error;
  std::string to_string() const;
};

struct WifiError {
  std::string to_string() const { return "Unknown Error"; }
};

// Where the queries read the platform; the defaults are the machine's own.
struct Sources {
  std::filesystem::path root = "/";
  std::shared_ptr<platform::corewlan::WifiClient> wifi = platform::corewlan::shared_wifi_client();
};

// How an interface of the system configuration is reported: Wi-Fi, an Ethernet port (any bus, or a
// veth pair), a Thunderbolt network link; software bridges, other virtual links, VLANs and bonds are
// Unknown.
AdapterType adapter_type(platform::systemconfiguration::InterfaceKind kind);

std::expected<std::vector<NetworkAdapter>, NetworkError> get_network_adapters(const Sources& sources = {});
// IPv4 link-local addresses sort after the other IPv4 addresses.
std::expected<std::vector<IpAddr>, NetworkError> get_ip_addresses(AdapterType type, std::optional<IpVersion> version,
                                                                  const Sources& sources = {});
std::expected<std::vector<IpAddr>, NetworkError> get_default_ips(std::optional<IpVersion> version,
                                                                 const Sources& sources = {});
std::vector<std::string> get_connected_networks(const Sources& sources = {});

// Stable: IPv4 link-local addresses (169.254.0.0/16) after the other IPv4 addresses.
void sort_link_local_last(std::vector<IpAddr>& ips);

// The adapter holding `address` (exact version and bytes, first in list order).
std::optional<NetworkAdapter> adapter_for_address(const std::vector<NetworkAdapter>& adapters, const IpAddr& address);

// The record `connected_interface` would give; this platform never builds one.
struct ConnectedWifiInterface {
  std::string name;
};
struct WiFiManager {
  std::optional<ConnectedWifiInterface> connected_interface() const { return std::nullopt; }
};

}  // namespace tessa_sysinfo::network
