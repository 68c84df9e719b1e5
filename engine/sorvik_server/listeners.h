// What the manager thread asks of the listener side: a small interface over the listener
// coordinator (enable or disable listening, hand over a handshaken session, forget pairings,
// note a Wi-Fi link, follow office mode) and the factory the manager thread creates it with. The
// pairing requests and answers travel on the pairing approval's two channels. All calls come from
// the manager thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "sorvik_net/handshake/protocol.h"
#include "sorvik_net/listener/pairing_approval.h"
#include "sorvik_net/listener/records.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_utils/channel.h"
#include "tessa_identity/app_info.h"
#include "tessa_key_store/tessa_key_storage.h"
#include "tessa_peer_identity/peer_info.h"

namespace sorvik_server {

using sorvik_net::listener::PairingApproval;
using sorvik_net::listener::PairingEvent;

// A connection that did not become a session, with the peer's packet when the handshake read one.
struct SessionFailure {
  sorvik_net::listener::ListenerError error;
  std::optional<sorvik_net::handshake::protocol::PeerInfoPacket> packet;
  std::optional<sorvik_net::handshake::protocol::ProtocolIncompatible> incompatible;
};

using SessionOffer = std::variant<sorvik_net::listener::PendingConnectedSession, SessionFailure>;

// A listener error with the peer's packet and versions it carries.
SessionFailure session_failure_of(sorvik_net::listener::ListenerError error);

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
  // Why no tablet can reach the network listener (none: it is up).
  virtual std::optional<std::string> listening_failure() const { return std::nullopt; }
};

struct CoordinatorSetup {
  std::uint16_t port = 0;
  tessa_identity::AppInfo app_info;
  std::shared_ptr<sorvik_runtime::store::GlobalState> global_state;
  // The listeners' end of the two pairing channels (5 events each).
  PairingApproval pairing_approval;
  std::shared_ptr<tessa_key_store::TessaKeyStorage> key_store;
};

using CoordinatorFactory = std::function<std::unique_ptr<ListenerCoordinator>(CoordinatorSetup)>;

// The real listener coordinator: QUIC and USB listeners, the handshake worker, DNS-SD.
CoordinatorFactory listener_coordinator_factory();

}  // namespace sorvik_server
