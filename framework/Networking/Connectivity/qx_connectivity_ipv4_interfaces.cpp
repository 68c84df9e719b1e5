/*
 * Reduces the platform's interface address list to a map with one IPv4 text per interface name.
 */
#include "framework/Networking/Connectivity/qx_connectivity_ipv4_interfaces.h"

#include "platform/systemconfiguration/network_interfaces.h"

namespace framework::networking::connectivity {

std::map<std::string, std::string> QXConnectivityIPv4Interfaces() {
  std::map<std::string, std::string> out;
  const auto addresses = platform::systemconfiguration::interface_addresses();
  // A failed read and a machine without a matching address give the same empty map.
  if (!addresses) return out;
  for (const auto& entry : *addresses) {
    if (entry.address.v6) continue;
    std::string text = entry.address.to_string();
    if (text == "127.0.0.1" || text == "0.0.0.0") continue;
    out[entry.interface] = std::move(text);
  }
  return out;
}

}  // namespace framework::networking::connectivity
