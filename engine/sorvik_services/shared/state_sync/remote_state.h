// `RemoteState`: what the peer is known to hold for one store (every entry received from it and
// every entry sent to it), used to keep values from echoing back. A peer decides what it sends, so
// a received entry is admitted (and only then recorded) when its key is one the peer publishes and
// its value is at most `max_value` bytes: the map can hold no more than the two sides' synced keys,
// however long the session. Owned by the state-sync worker thread; not thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik_services/shared/state_sync/protocol.h"
#include "sorvik_services/shared/state_sync/store.h"

namespace sorvik_services_shared::state_sync {

// Far above any synced value the two sides publish, far below a message's 64 KiB.
inline constexpr std::size_t kMaxReceivedValue = 32 * 1024;

// The side whose keys a service for `origin` takes from its peer: Server takes the Client's keys
// and the other way round; Either takes both.
Origin peer_of(Origin origin);

enum class Refusal { NotPublishedByPeer, ValueTooLarge };

class RemoteState {
 public:
  // `peer_keys`: the keys the peer publishes for this store (`synced_keys(peer_of(origin))`).
  explicit RemoteState(const std::vector<std::string>& peer_keys, std::size_t max_value = kMaxReceivedValue);

  // Records a received entry, or says why it was refused (nothing is recorded then).
  std::optional<Refusal> admit(const std::string& key, const std::string& value);
  // Records an entry sent to the peer: this side's own keys, bounded by the store.
  void record_sent(const std::string& key, const std::string& value);
  // Whether the peer is known to hold exactly these bytes for the key.
  bool holds(const std::string& key, const std::string& value) const;

  std::size_t max_value() const { return max_value_; }
  // Bytes of keys and values held: what a peer could make grow.
  std::size_t held_bytes() const { return held_bytes_; }

 private:
  void put(const std::string& key, const std::string& value);

  std::set<std::string, std::less<>> peer_keys_;
  std::size_t max_value_;
  protocol::SyncMessage entries_;
  std::size_t held_bytes_ = 0;
};

}  // namespace sorvik_services_shared::state_sync
