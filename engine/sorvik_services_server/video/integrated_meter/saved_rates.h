// The metered throughput kept per network in the state tree, under "video.rate_control_storage."
// and the name of the link's network: "WiFi-" and the current Wi-Fi network name; otherwise the
// link's kind ("WiFi", "EthernetAndWifi", "Ethernet", "Thunderbolt") and the network's identity,
// the default route's interface and its gateway's hardware address ("Ethernet-eth0-aa:bb:..."),
// so one network's rate is never restored on another. Where the network cannot be told, a Wi-Fi
// link keeps "WiFi-Unknown" and a mixed one "EthernetAndWifi", the names rates were first kept
// under; other links have no name then, so nothing is saved or restored for them. A restored rate
// is only where the rate control starts. Store errors are logged and otherwise ignored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "sorvik_net/connectivity/resolved_adapter_type.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"

namespace sorvik_services_server::video::integrated_meter {

using sorvik_net::connectivity::ResolvedAdapterType;
using sorvik_runtime::store::GlobalState;

// "<interface>-<gateway hardware address>", or none when the network cannot be told.
using NetworkIdentity = std::function<std::optional<std::string>()>;
// Read afresh at each call from <root>/proc/net/route and <root>/proc/net/arp.
NetworkIdentity system_network_identity(std::filesystem::path root = "/");

// Reads the Wi-Fi network name and the identity at the time of the call.
std::optional<std::string> saved_meter_name(const GlobalState& tree, ResolvedAdapterType type,
                                            const NetworkIdentity& identity);
std::optional<std::uint32_t> saved_meter(const GlobalState& tree, ResolvedAdapterType type,
                                         const NetworkIdentity& identity);
// Rates here stay below 2^32; a larger one is stored as the largest 32-bit value.
void save_meter(const GlobalState& tree, ResolvedAdapterType type, std::uint64_t rate, const NetworkIdentity& identity);

}  // namespace sorvik_services_server::video::integrated_meter
