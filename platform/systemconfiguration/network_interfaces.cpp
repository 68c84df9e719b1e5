/*
 * Describes the machine's network interfaces from sysfs, the proc tables and getifaddrs. copy_all
 * lists the interfaces and has classify derive each one's kind from its sysfs directory.
 * default_interface and default_gateway share one parser for the IPv4 route table; the first falls
 * back to the IPv6 table and adds addresses, the second looks the gateway up in the ARP table.
 * Missing or malformed files mostly read as empty text or zero, so callers see a poorer answer
 * instead of an exception.
 */
#include "platform/systemconfiguration/network_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <bit>
#include <cerrno>
#include <fstream>
#include <sstream>

namespace platform::systemconfiguration {
namespace fs = std::filesystem;

namespace {

// A missing or unreadable file gives an empty string, which callers treat as no value.
std::string read_line(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string uevent_value(const fs::path& dir, const std::string& key) {
  std::ifstream in(dir / "uevent");
  std::string line;
  while (std::getline(in, line)) {
    // The "=" is part of the match, so a longer key with the same beginning is not taken. For key
    // DEVTYPE, the line "DEVTYPE=wlan" gives "wlan".
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return {};
}

std::string link_name(const fs::path& p) {
  std::error_code ec;
  const auto target = fs::read_symlink(p, ec);
  return ec ? std::string() : target.filename().string();
}

std::uint8_t prefix_of(const sockaddr* mask) {
  if (!mask) return 0;
  int bits = 0;
  if (mask->sa_family == AF_INET) {
    bits = std::popcount(reinterpret_cast<const sockaddr_in*>(mask)->sin_addr.s_addr);
  } else if (mask->sa_family == AF_INET6) {
    for (std::uint8_t b : reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr.s6_addr) bits += std::popcount(b);
  }
  return static_cast<std::uint8_t>(bits);
}

struct RouteRow {
  std::string iface;
  std::uint32_t gateway = 0;  // as the kernel prints it: the address's bytes in memory order
  unsigned flags = 0;
};

// The first IPv4 default route of /proc/net/route.
std::optional<RouteRow> ipv4_default_route(const fs::path& root) {
  std::ifstream in(root / "proc/net/route");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string iface, dest, gateway, flags, refcnt, use, metric, mask;
    // A default route has both destination and mask zero; checking the destination alone would
    // also accept a narrower route that starts at 0.0.0.0.
    if (!(row >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask) || dest != "00000000" ||
        mask != "00000000") {
      continue;
    }
    try {
      return RouteRow{iface, static_cast<std::uint32_t>(std::stoul(gateway, nullptr, 16)),
                      static_cast<unsigned>(std::stoul(flags, nullptr, 16))};
    } catch (...) {
      // The interface is still known when the numbers cannot be read. With zero flags,
      // default_gateway() reports no gateway while default_interface() can still use the name.
      return RouteRow{iface, 0, 0};
    }
  }
  return std::nullopt;
}

}  // namespace

std::string IpAddress::to_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
  return buf;
}

IpAddress IpAddress::v4_from(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddress ip;
  ip.bytes[0] = a, ip.bytes[1] = b, ip.bytes[2] = c, ip.bytes[3] = d;
  return ip;
}

std::optional<IpAddress> IpAddress::parse(const std::string& text) {
  IpAddress ip;
  if (inet_pton(AF_INET, text.c_str(), ip.bytes.data()) == 1) return ip;
  // Text such as "::1" fails the IPv4 attempt, so the flag is set before the bytes are tried as
  // IPv6.
  ip.v6 = true;
  if (inet_pton(AF_INET6, text.c_str(), ip.bytes.data()) == 1) return ip;
  return std::nullopt;
}

// The order matters. Wireless links also report type 1, so they are recognised before the Ethernet
// test; bridges, bonds and VLANs usually have no device entry and would otherwise end up as
// Virtual.
InterfaceKind classify(const fs::path& dir) {
  std::error_code ec;
  const std::string devtype = uevent_value(dir, "DEVTYPE");
  if (fs::exists(dir / "wireless", ec) || fs::exists(dir / "phy80211", ec) || devtype == "wlan") {
    return InterfaceKind::IEEE80211;
  }
  if (fs::exists(dir / "bridge", ec) || devtype == "bridge") return InterfaceKind::Bridge;
  if (fs::exists(dir / "bonding", ec) || devtype == "bond") return InterfaceKind::Bond;
  if (devtype == "vlan") return InterfaceKind::Vlan;
  const std::string type = read_line(dir / "type");
  if (!fs::exists(dir / "device", ec)) {
    // A veth pair is the cable between two network namespaces: Ethernet frames to one peer, whose
    // index it names in iflink. Taps carry tun_flags; dummy and ifb links name themselves.
    const std::string iflink = read_line(dir / "iflink");
    // A veth with ifindex 5 and iflink 6 names another interface and counts as Ethernet; a dummy
    // link with 7 in both files stays Virtual.
    const bool veth = type == "1" && devtype.empty() && !fs::exists(dir / "tun_flags", ec) && !iflink.empty() &&
                      iflink != read_line(dir / "ifindex");
    return veth ? InterfaceKind::Ethernet : InterfaceKind::Virtual;  // tun, dummy, ifb, ...
  }
  const std::string driver = link_name(dir / "device" / "driver");
  const std::string subsystem = link_name(dir / "device" / "subsystem");
  // Must precede the type test, because Thunderbolt networking presents itself as Ethernet too.
  if (driver == "thunderbolt-net" || subsystem == "thunderbolt") return InterfaceKind::Thunderbolt;
  if (type == "1") return InterfaceKind::Ethernet;  // ARPHRD_ETHER on a real device, whatever bus
  return InterfaceKind::Other;
}

std::vector<NetworkInterface> copy_all(const fs::path& root) {
  std::vector<std::pair<long, NetworkInterface>> found;
  std::error_code ec;
  // If the directory cannot be opened, the iterator starts at its end and the result is an empty
  // list.
  for (const auto& entry : fs::directory_iterator(root / "sys/class/net", ec)) {
    const fs::path dir = entry.path();
    if (read_line(dir / "type") == "772") continue;  // ARPHRD_LOOPBACK
    NetworkInterface ni;
    ni.bsd_name = dir.filename().string();
    if (std::string alias = read_line(dir / "ifalias"); !alias.empty()) ni.display_name = alias;
    ni.kind = classify(dir);
    long index = 0;
    try {
      index = std::stol(read_line(dir / "ifindex"));
    } catch (...) {
      index = 0;
    }
    found.emplace_back(index, std::move(ni));
  }
  // Directory order is unspecified, so entries are sorted by kernel index as a number, with 9
  // before 10. Entries whose index could not be read hold 0 and come first.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<NetworkInterface> out;
  for (auto& [index, ni] : found) out.push_back(std::move(ni));
  return out;
}

std::expected<std::vector<InterfaceAddress>, std::error_code> interface_addresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::vector<InterfaceAddress> out;
  for (const ifaddrs* a = list; a; a = a->ifa_next) {
    // getifaddrs also lists interfaces that have no address, with a null pointer here.
    if (!a->ifa_addr || !a->ifa_name) continue;
    InterfaceAddress ia;
    ia.interface = a->ifa_name;
    if (a->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      std::memcpy(ia.address.bytes.data(), &in->sin_addr, 4);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      ia.address.v6 = true;
      std::memcpy(ia.address.bytes.data(), &in6->sin6_addr, 16);
    } else {
      // Entries of other families, such as the link-layer ones, are left out. An interface with
      // several addresses appears once for each.
      continue;
    }
    ia.prefix = prefix_of(a->ifa_netmask);
    out.push_back(std::move(ia));
  }
  // Names and addresses have been copied into the result by now, so nothing in it points into this
  // list.
  freeifaddrs(list);
  return out;
}

std::expected<DefaultInterface, std::string> default_interface(const fs::path& root) {
  std::string name;
  // IPv4 decides when it has a default route; the IPv6 table is read only when no name was found.
  if (auto route = ipv4_default_route(root)) name = route->iface;
  if (name.empty()) {
    std::ifstream in(root / "proc/net/ipv6_route");
    std::string dest, dest_len, src, src_len, next_hop, metric, refcnt, use, flags, iface;
    while (name.empty() && in >> dest >> dest_len >> src >> src_len >> next_hop >> metric >> refcnt >> use >> flags >> iface) {
      // Thirty-two zeros with length "00" spell ::/0. Default entries on the loopback interface
      // are passed over, since they lead nowhere outside.
      if (dest == std::string(32, '0') && dest_len == "00" && iface != "lo") name = iface;
    }
  }
  if (name.empty()) return std::unexpected(std::string("no default route"));
  // The root directory applies to the route tables only; the addresses come from the running
  // system. Both lists stay empty if the interface has none.
  auto addresses = interface_addresses();
  if (!addresses) return std::unexpected(addresses.error().message());
  DefaultInterface out;
  out.name = name;
  for (auto& a : *addresses) {
    if (a.interface != name) continue;
    (a.address.v6 ? out.v6 : out.v4).push_back(a);
  }
  return out;
}

std::optional<DefaultGateway> default_gateway(const fs::path& root) {
  constexpr unsigned kRouteThroughGateway = 0x2;  // RTF_GATEWAY
  const auto route = ipv4_default_route(root);
  // Flags of 0003 include the gateway bit; 0001 marks a route straight onto the link, which has no
  // gateway to report.
  if (!route || !(route->flags & kRouteThroughGateway) || route->gateway == 0) return std::nullopt;
  DefaultGateway out;
  out.interface = route->iface;
  std::memcpy(out.address.bytes.data(), &route->gateway, 4);
  const std::string address = out.address.to_string();
  std::ifstream in(root / "proc/net/arp");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string ip, hw_type, flags, hw, mask, device;
    // The device must match as well, since the same address can be a neighbour on two different
    // links.
    if (!(row >> ip >> hw_type >> flags >> hw >> mask >> device) || ip != address || device != route->iface) continue;
    constexpr unsigned kComplete = 0x2;  // ATF_COM: the neighbour answered
    unsigned f = 0;
    try {
      f = static_cast<unsigned>(std::stoul(flags, nullptr, 16));
    } catch (...) {
      f = 0;
    }
    // An unfinished lookup has no usable hardware address, so the search goes on; if no row
    // qualifies, the gateway is returned without one.
    if (!(f & kComplete) || hw == "00:00:00:00:00:00") continue;
    std::transform(hw.begin(), hw.end(), hw.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    out.hardware_address = hw;
    break;
  }
  return out;
}

}  // namespace platform::systemconfiguration
