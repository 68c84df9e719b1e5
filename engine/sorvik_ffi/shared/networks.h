// The network exports over given sources, so that tests can point the queries at a tree of their
// own and a Wi-Fi client of their own.
#pragma once

#include <string>

#include "sorvik/networks.h"
#include "tessa_sysinfo/network.h"

struct networks_network_t {
  std::string name;
};

namespace sorvik_ffi_shared::networks {

SorvikResult default_ipv4_addresses(networks_ipv4_addresses_t* addresses, const tessa_sysinfo::network::Sources& sources);
SorvikResult wifi_ipv4_addresses(networks_ipv4_addresses_t* addresses, const tessa_sysinfo::network::Sources& sources);
SorvikResult first_connected(networks_network_t** network, const tessa_sysinfo::network::Sources& sources);

}  // namespace sorvik_ffi_shared::networks
