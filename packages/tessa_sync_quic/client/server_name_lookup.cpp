/*
 * Keeps server names by address under a read-write lock, normalising each address to a key first.
 */
#include "tessa_sync_quic/client/server_name_lookup.h"

namespace tessa_sync_quic::client {

ServerNameLookup::Key ServerNameLookup::key_of(const IpAddr& ip) {
  Key key{ip.v6, ip.bytes};
  // Leftover bytes after the fourth would otherwise give one IPv4 address several keys.
  if (!ip.v6) std::fill(key.second.begin() + 4, key.second.end(), 0);  // only the first four bytes carry IPv4
  return key;
}

std::string ServerNameLookup::name_for_ip(const IpAddr& ip) const {
  auto names = names_.read();
  auto it = names->find(key_of(ip));
  return it == names->end() ? ip.to_string() : it->second;
}

void ServerNameLookup::save_name(const IpAddr& ip, std::string name) {
  auto names = names_.write();
  (*names)[key_of(ip)] = std::move(name);
}

}  // namespace tessa_sync_quic::client
