/*
 * Answers C callers' questions about the machine's IPv4 addresses and connected networks. Each
 * query export passes default-built sources to a function of the inner namespace, which checks the
 * output pointer, runs the query and shapes the answer. Both address queries end in hand_out,
 * which copies the IPv4 results into a malloc'd list; a network is a heap handle whose name is
 * fetched by a second call. Lists and handles belong to the caller and have their own free
 * functions.
 */
#include "sorvik_ffi/shared/networks.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "sorvik_ffi/core/args.h"
#include "sorvik_ffi/core/c_str.h"
#include "sorvik_ffi/core/result.h"
#include "sorvik_utils/log.h"

// Four plain bytes with no alignment need, so the list is densely packed: three addresses take 12
// bytes.
static_assert(sizeof(networks_ip_addr_t) == 4 && alignof(networks_ip_addr_t) == 1);

namespace sorvik_ffi_shared::networks {
namespace {

constexpr std::string_view kNetworksTarget = "sorvik_ffi_shared::networks";
constexpr std::string_view kNoAddresses = "No eligible IPs for manual connect were found in system networks";

using tessa_sysinfo::network::IpAddr;
using tessa_sysinfo::network::IpVersion;
using tessa_sysinfo::network::NetworkError;
using tessa_sysinfo::network::Sources;

// The same text goes to the log and into the result, so the two can be matched.
SorvikResult query_failed(const NetworkError& error) {
  const std::string message = "networks error: " + error.to_string();
  sorvik_utils::log::error(kNetworksTarget, "{}", message);
  return sorvik_ffi_core::make_result(SorvikResultNetworksError, message);
}

// The list is one malloc'd block of exactly `count` records: networks_ipv4_addresses_free knows its
// size from `count` alone.
SorvikResult hand_out(const std::expected<std::vector<IpAddr>, NetworkError>& found,
                      networks_ipv4_addresses_t* addresses) {
  // The caller's record is written only at the very end, so on any failure it keeps its previous
  // contents.
  if (!found) return query_failed(found.error());
  std::vector<networks_ip_addr_t> v4;
  for (const IpAddr& ip : *found) {
    // A record has room for four bytes only; an IPv6 address would be cut to its first four and
    // pass for an IPv4 one.
    if (ip.v6) continue;
    v4.push_back(networks_ip_addr_t{{ip.bytes[0], ip.bytes[1], ip.bytes[2], ip.bytes[3]}});
  }
  // Finding nothing is an error of its own here, so a success always carries at least one address,
  // and malloc below is never asked for zero bytes.
  if (v4.empty()) {
    sorvik_utils::log::error(kNetworksTarget, "{}", kNoAddresses);
    return sorvik_ffi_core::make_result(SorvikResultNetworksWiFiAddressesNotFound, kNoAddresses);
  }
  auto* list = static_cast<networks_ip_addr_t*>(std::malloc(v4.size() * sizeof(networks_ip_addr_t)));
  if (list == nullptr) throw std::bad_alloc();
  std::memcpy(list, v4.data(), v4.size() * sizeof(networks_ip_addr_t));
  addresses->addresses = list;
  addresses->count = v4.size();
  return sorvik_ffi_core::success();
}

}  // namespace

SorvikResult default_ipv4_addresses(networks_ipv4_addresses_t* addresses, const Sources& sources) {
  if (auto bad = sorvik_ffi_core::args::first_null({{addresses, "addresses"}})) return *bad;
  return hand_out(tessa_sysinfo::network::get_default_ips(IpVersion::V4, sources), addresses);
}

SorvikResult wifi_ipv4_addresses(networks_ipv4_addresses_t* addresses, const Sources& sources) {
  if (auto bad = sorvik_ffi_core::args::first_null({{addresses, "addresses"}})) return *bad;
  return hand_out(
      tessa_sysinfo::network::get_ip_addresses(tessa_sysinfo::network::AdapterType::WiFi, IpVersion::V4, sources),
      addresses);
}

// Having no connected network is a success with *network set to null, so callers must test the
// pointer as well as the result. Otherwise the first name is moved into a new handle, to be
// released with networks_network_t_free.
SorvikResult first_connected(networks_network_t** network, const Sources& sources) {
  if (auto bad = sorvik_ffi_core::args::first_null({{network, "network"}})) return *bad;
  // The query reports no failure on this platform; a future one would come back as 3009.
  auto names = tessa_sysinfo::network::get_connected_networks(sources);
  *network = names.empty() ? nullptr : new networks_network_t{std::move(names.front())};
  return sorvik_ffi_core::success();
}

}  // namespace sorvik_ffi_shared::networks

extern "C" {

using sorvik_ffi_core::catch_at_boundary;
namespace networks = sorvik_ffi_shared::networks;

SORVIK_EXPORT SorvikResult networks_default_ipv4_addresses(networks_ipv4_addresses_t* addresses) {
  return catch_at_boundary(networks::kNetworksTarget, [&] { return networks::default_ipv4_addresses(addresses, {}); });
}

SORVIK_EXPORT SorvikResult networks_ipv4_addresses(networks_ipv4_addresses_t* addresses) {
  return catch_at_boundary(networks::kNetworksTarget, [&] { return networks::wifi_ipv4_addresses(addresses, {}); });
}

// The count alone decides whether there is a block to free, and the result is always success. The
// record is passed by value, so the caller's copy still holds the stale pointer afterwards.
SORVIK_EXPORT SorvikResult networks_ipv4_addresses_free(networks_ipv4_addresses_t addresses) {
  if (addresses.count != 0) std::free(addresses.addresses);
  return sorvik_ffi_core::success();
}

SORVIK_EXPORT SorvikResult networks_get_first_connected(networks_network_t** network) {
  return catch_at_boundary(networks::kNetworksTarget, [&] { return networks::first_connected(network, {}); });
}

// The name is converted into a C string apart from the handle's std::string; *name is written only
// when that conversion succeeds.
SORVIK_EXPORT SorvikResult networks_get_name(const networks_network_t* network, char** name) {
  return catch_at_boundary(networks::kNetworksTarget, [&]() -> SorvikResult {
    if (auto bad = sorvik_ffi_core::args::first_null_silent({{network, "network"}, {name, "name"}})) return *bad;
    auto copy = sorvik_ffi_core::c_str::to_c(network->name, networks::kNetworksTarget, "Network name likely isn't C compatible");
    if (!copy) return copy.error();
    *name = *copy;
    return sorvik_ffi_core::success();
  });
}

SORVIK_EXPORT void networks_network_t_free(networks_network_t* network) { delete network; }

}  // extern "C"
