// What the manager thread asks of the listener side: a small interface over the listener
// coordinator (enable or disable listening, hand over a handshaken session, forget pairings,
// note a Wi-Fi link, follow office mode), the pairing events that travel between the two on two
// channels of 5, and the factory the manager thread creates its coordinator with. All calls come
// from the manager thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "sorvik_net/handshake/protocol.h"
#include "sorvik_net/listener/records.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_utils/channel.h"
#include "tessa_identity/app_info.h"
#include "tessa_key_store/tessa_key_storage.h"
#include "tessa_peer_identity/peer_info.h"

namespace sorvik_server {

inline constexpr std::size_t kPairingChannelCapacity = 5;

struct PairingEvent {
  struct Request {
    tessa_peer_identity::PeerInfo peer;
  };
  struct Approved {};
  struct Rejected {};
  std::variant<Request, Approved, Rejected> value;

  // "Request(PeerInfo { ... })", "Approved", "Rejected".
  std::string debug() const;
};

// A connection that did not become a session, with the peer's packet when the handshake read one.
struct SessionFailure {
  sorvik_net::listener::ListenerError error;
  std::optional<sorvik_net::handshake::protocol::PeerInfoPacket> packet;
  std::optional<sorvik_net::handshake::protocol::ProtocolIncompatible> incompatible;
};

using SessionOffer = std::variant<sorvik_net::listener::PendingConnectedSession, SessionFailure>;

class ListenerCoordinator {
 public:
  virtual ~ListenerCoordinator() = default;
  virtual void set_enabled(bool enabled) = 0;
  // Never blocks.
  virtual std::optional<SessionOffer> try_session() = 0;
  virtual void reset_pairing() = 0;
  virtual void update_has_wifi_interface(bool has_wifi_interface) = 0;
  // Follows office-mode changes, returning once 100 ms pass without one.
  virtual void check_office_mode() = 0;
};

struct CoordinatorSetup {
  std::uint16_t port = 0;
  tessa_identity::AppInfo app_info;
  std::shared_ptr<sorvik_runtime::store::GlobalState> global_state;
  sorvik_utils::channel::Sender<PairingEvent> pairing_to_manager;
  sorvik_utils::channel::Receiver<PairingEvent> pairing_from_manager;
  std::shared_ptr<tessa_key_store::TessaKeyStorage> key_store;
};

using CoordinatorFactory = std::function<std::unique_ptr<ListenerCoordinator>(CoordinatorSetup)>;

// A coordinator that never listens, for builds without the listener side: it offers no session and
// waits out the office-mode period.
CoordinatorFactory inert_coordinator_factory();

}  // namespace sorvik_server
