// `ServerListenerCoordinator`: the one owner, on the server, of everything that lets a tablet find
// this machine and connect: the QUIC listener with its worker, the handshake worker (which owns the
// USB worker, the handshake coordinator and the pairing approval) and the Bonjour advertiser. It
// decides when the service is announced (office mode, the Wi-Fi setting, a connected Wi-Fi
// session, listeners switched off) and hands out finished handshakes through `try_session`.
//
// Every operation is for the server manager's thread; the coordinator has no lock. Destruction
// stops the handshake worker first, so no pairing request is made after the coordinator is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "sorvik_net/listener/advertiser.h"
#include "sorvik_net/listener/handshake_worker.h"
#include "sorvik_net/listener/handshake_worker_control.h"
#include "sorvik_net/listener/pairing_approval.h"
#include "sorvik_net/listener/records.h"
#include "sorvik_net/listener/stream_listener_worker.h"
#include "sorvik_runtime/sorvik_runtime/store/node.h"
#include "tessa_identity/app_info.h"
#include "tessa_sync_quic/server/approval.h"
#include "tessa_sync_quic/server/listener.h"

namespace tessa_key_store {
class TessaKeyStorage;
}

namespace sorvik_net::listener {

struct ListenerCoordinatorOptions {
  // Empty: `handshake_worker_factory` with `handshake_worker`.
  HandshakeWorkerFactory make_handshake_worker;
  HandshakeWorkerOptions handshake_worker;
  tessa_sync_quic::server::ListenerOptions quic;
  Advertiser::Registrar registrar;  // empty: the system's DNS-SD daemon
};

class ServerListenerCoordinator {
 public:
  using Outcome = std::variant<PendingConnectedSession, ListenerError>;

  // Never fails: a QUIC listener that cannot be set up is logged and left out (USB only then).
  ServerListenerCoordinator(std::uint16_t port, tessa_identity::AppInfo app_info,
                            std::shared_ptr<sorvik_runtime::store::GlobalState> global_state, PairingApproval pairing_approval,
                            std::shared_ptr<tessa_key_store::TessaKeyStorage> key_storage, ListenerCoordinatorOptions options = {});
  ServerListenerCoordinator(const ServerListenerCoordinator&) = delete;
  ServerListenerCoordinator& operator=(const ServerListenerCoordinator&) = delete;
  ~ServerListenerCoordinator();

  // Switches the QUIC and USB listeners and the handshake coordinator, then re-evaluates advertising.
  void set_enabled(bool enabled);
  // The outcome of one finished handshake, or nothing. Never waits.
  std::optional<Outcome> try_session();
  // Forgets every paired and denied peer.
  void reset_pairing();
  void update_discovery();
  // Takes every queued settings change (about 100 ms after the last one) and re-evaluates
  // advertising when office mode changed.
  void check_office_mode();
  void set_advertiser_enabled(bool enabled);
  void update_has_wifi_interface(bool has_wifi_interface);

  bool advertising() const { return advertiser_ && advertiser_->announced(); }
  // Why the QUIC listener is not listening (it failed to set up, or bound no endpoint); none
  // when it is.
  const std::optional<std::string>& listening_failure() const { return listening_failure_; }

 private:
  // Released in this order after the handshake worker has stopped.
  std::optional<Advertiser> advertiser_;
  std::unique_ptr<HandshakeWorkerControl> handshake_worker_;
  std::shared_ptr<sorvik_runtime::store::GlobalState> global_state_;
  std::optional<sorvik_runtime::store::node::Observer> connectivity_observer_;
  std::shared_ptr<tessa_key_store::TessaKeyStorage> key_storage_;
  bool has_wifi_interface_ = false;
  std::optional<std::string> listening_failure_;
};

}  // namespace sorvik_net::listener
