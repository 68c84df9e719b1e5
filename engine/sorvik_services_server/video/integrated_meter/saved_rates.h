// The metered throughput kept per network in the state tree, under "video.rate_control_storage."
// and the name of the link: "WiFi-" and the current Wi-Fi network name ("WiFi-Unknown" without
// one), or "EthernetAndWifi". Other links have no name, so nothing is saved or restored for them.
// Store errors are logged and otherwise ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sorvik_net/connectivity/resolved_adapter_type.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"

namespace sorvik_services_server::video::integrated_meter {

using sorvik_net::connectivity::ResolvedAdapterType;
using sorvik_runtime::store::GlobalState;

// Reads the Wi-Fi network name at the time of the call.
std::optional<std::string> saved_meter_name(const GlobalState& tree, ResolvedAdapterType type);
std::optional<std::uint32_t> saved_meter(const GlobalState& tree, ResolvedAdapterType type);
// Rates here stay below 2^32; a larger one is stored as the largest 32-bit value.
void save_meter(const GlobalState& tree, ResolvedAdapterType type, std::uint64_t rate);

}  // namespace sorvik_services_server::video::integrated_meter
