// The machine's network interfaces as the system configuration knows them (loopback excluded),
// their addresses, and the interface of the default route. Every call reads the system afresh.
// Safe to call from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace platform::systemconfiguration {

// What an interface really is. Software bridges, virtual links (tun, tap, dummy, container and VM
// bridges) and stacked links (VLAN, bond) are never taken for a wired port; a veth pair, a cable
// between two network namespaces, is Ethernet.
enum class InterfaceKind { Ethernet, IEEE80211, Thunderbolt, Bridge, Virtual, Vlan, Bond, Other };

struct NetworkInterface {
  std::string bsd_name;                       // the kernel's interface name
  std::optional<std::string> display_name;    // the interface's alias when one is set
  InterfaceKind kind = InterfaceKind::Other;
};

struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four

  std::string to_string() const;
  static IpAddress v4_from(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  static std::optional<IpAddress> parse(const std::string& text);
  bool operator==(const IpAddress&) const = default;
};

struct InterfaceAddress {
  std::string interface;
  IpAddress address;
  std::uint8_t prefix = 0;
};

struct DefaultInterface {
  std::string name;
  std::vector<InterfaceAddress> v4;
  std::vector<InterfaceAddress> v6;
};

// The IPv4 default route's gateway and, when the neighbour table has it, its hardware address
// ("aa:bb:cc:dd:ee:ff", lower case).
struct DefaultGateway {
  std::string interface;
  IpAddress address;
  std::optional<std::string> hardware_address;
};

// Interfaces in the system's order (by interface index), from `root` (a sysfs-like tree:
// <root>/sys/class/net/<name>/...).
std::vector<NetworkInterface> copy_all(const std::filesystem::path& root = "/");
// Classifies one interface directory.
InterfaceKind classify(const std::filesystem::path& interface_dir);

// Every interface address (IPv4 and IPv6), in the order the kernel lists them.
std::expected<std::vector<InterfaceAddress>, std::error_code> interface_addresses();

// The interface of the IPv4 default route (else the IPv6 one) and its addresses; a failure text
// when there is no default route.
std::expected<DefaultInterface, std::string> default_interface(const std::filesystem::path& root = "/");

// From <root>/proc/net/route and <root>/proc/net/arp; none without a default route through a gateway.
std::optional<DefaultGateway> default_gateway(const std::filesystem::path& root = "/");

}  // namespace platform::systemconfiguration
