/*
 * Keeps the entries shared with the peer in one map that has two ways in: received entries must
 * pass the key and size checks, sent ones go in directly. Both end in the same insert-or-replace
 * step, which keeps the byte total in line with the map.
 */
#include "sorvik_services/shared/state_sync/remote_state.h"

namespace sorvik_services_shared::state_sync {

Origin peer_of(Origin origin) {
  switch (origin) {
    case Origin::Server: return Origin::Client;
    case Origin::Client: return Origin::Server;
    case Origin::Either: break;
  }
  return Origin::Either;
}

RemoteState::RemoteState(const std::vector<std::string>& peer_keys, std::size_t max_value)
    : peer_keys_(peer_keys.begin(), peer_keys.end()), max_value_(max_value) {}

std::optional<Refusal> RemoteState::admit(const std::string& key, const std::string& value) {
  if (!peer_keys_.contains(key)) return Refusal::NotPublishedByPeer;
  if (value.size() > max_value_) return Refusal::ValueTooLarge;
  put(key, value);
  return std::nullopt;
}

void RemoteState::record_sent(const std::string& key, const std::string& value) { put(key, value); }

bool RemoteState::holds(const std::string& key, const std::string& value) const {
  const auto found = entries_.find(key);
  return found != entries_.end() && found->second == value;
}

void RemoteState::put(const std::string& key, const std::string& value) {
  auto [at, inserted] = entries_.try_emplace(key, value);
  if (inserted) {
    held_bytes_ += key.size() + value.size();
    return;
  }
  // The key was counted on insertion, so only the value sizes change. A 3-byte key with a 10-byte
  // value counts 13; replacing that with 4 bytes gives 13 - 10 + 4 = 7.
  held_bytes_ = held_bytes_ - at->second.size() + value.size();
  at->second = value;
}

}  // namespace sorvik_services_shared::state_sync
