// `ServerNameLookup`: the name each QUIC server presented, keyed by its IP address (family and
// all address bytes: an IPv4 address and the IPv6 address that maps it are different keys), so a
// later connection to the same address presents that name. Shared by the client manager, its
// connectors and their approvers on any thread: many readers, one writer. Only grows.
#pragma once

#include "sorvik_utils/sync/rwlock.h"
#include "tessa_sysinfo/network.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace tessa_sync_quic::client {

using IpAddr = tessa_sysinfo::network::IpAddr;

class ServerNameLookup {
 public:
  // The stored name, else the address's text form.
  std::string name_for_ip(const IpAddr& ip) const;
  // Stores `name`, replacing an earlier one.
  void save_name(const IpAddr& ip, std::string name);

 private:
  using Key = std::pair<bool, std::array<std::uint8_t, 16>>;
  static Key key_of(const IpAddr& ip);
  sorvik_utils::sync::RwLocked<std::map<Key, std::string>> names_;
};

}  // namespace tessa_sync_quic::client
