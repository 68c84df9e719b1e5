// Peer information of the pairing exchange and the address text of the peer-to-peer objects.
// Stateless; any thread. Our own record comes from the host through ESHost.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/Networking/Connectivity/API/es_host.h"

namespace framework::networking::p2p {

struct PeerInfo {
  std::string peer_id;
  std::string name;
  std::uint64_t last_seen = 0;
  friend bool operator==(const PeerInfo&, const PeerInfo&) = default;
};

namespace ESSharedUtil {

// "<0x…>": the object's address, lowercase hexadecimal.
std::string addressDescription(const void* object);

namespace Connectivity::PeerInfo {

// The engine's JSON of our own record, unchanged; none when the host gives none.
std::optional<std::string> ourPeerInfoJSON(connectivity::ESHost& host = *connectivity::sharedESHost());
// A JSON object with "peer_id", "name" and "last_seen" (an unsigned 64-bit integer), other keys
// skipped; none, with an Error line, for anything else.
std::optional<p2p::PeerInfo> peerInfo(std::string_view json);
std::optional<p2p::PeerInfo> ourPeerInfo(connectivity::ESHost& host = *connectivity::sharedESHost());
std::optional<std::string> ourPeerName(connectivity::ESHost& host = *connectivity::sharedESHost());

}  // namespace Connectivity::PeerInfo
}  // namespace ESSharedUtil

// The one JSON text of a record, written as the engine would.
std::string peerInfoJson(const PeerInfo& info);

}  // namespace framework::networking::p2p
