/*
 * Connects the server's coordinator interface to the network library's listener coordinator. The
 * factory takes a setup and returns a coordinator that owns the real listener, and most calls are
 * passed straight on. Polling for a session does more: it sorts the listener's outcome into a
 * session or a failure, and a failure is unpacked so that the peer's packet and the kind of
 * version mismatch can be read directly.
 */
#include "sorvik_server/listeners.h"

#include "sorvik_net/listener/coordinator.h"

namespace sorvik_server {

namespace {
namespace listener = sorvik_net::listener;

class RealCoordinator final : public ListenerCoordinator {
 public:
  explicit RealCoordinator(CoordinatorSetup setup) {
    listener::ListenerCoordinatorOptions options;  // the system's handshake worker and DNS-SD daemon
    inner_.emplace(setup.port, std::move(setup.app_info), std::move(setup.global_state),
                   std::move(setup.pairing_approval), std::move(setup.key_store), std::move(options));
  }
  void set_enabled(bool enabled) override { inner_->set_enabled(enabled); }
  // Has three results: nothing when the listener has no outcome, an offer with a connected
  // session, or an offer with a failure. An outcome that is not a session must hold a
  // `ListenerError`; otherwise `std::get` would throw.
  std::optional<SessionOffer> try_session() override {
    auto outcome = inner_->try_session();
    if (!outcome) return std::nullopt;
    if (auto* session = std::get_if<listener::PendingConnectedSession>(&*outcome)) return SessionOffer(std::move(*session));
    return SessionOffer(session_failure_of(std::move(std::get<listener::ListenerError>(*outcome))));
  }
  void reset_pairing() override { inner_->reset_pairing(); }
  void update_has_wifi_interface(bool has) override { inner_->update_has_wifi_interface(has); }
  void check_office_mode() override { inner_->check_office_mode(); }
  std::optional<std::string> listening_failure() const override { return inner_->listening_failure(); }

 private:
  // Filled in the constructor body and never reset, which is why the methods dereference it
  // without a check.
  std::optional<listener::ServerListenerCoordinator> inner_;
};
}  // namespace

// The peer's packet is copied out whenever the error carries one, but `incompatible` is set only
// for a protocol mismatch. Within that case, anything other than `PeerIsNewer` is reported as
// `PeerIsOlder`.
SessionFailure session_failure_of(listener::ListenerError error) {
  using sorvik_net::handshake::protocol::ProtocolIncompatible;
  // The error is moved into the result first, so the code below must read it through `e` and no
  // longer through the parameter.
  SessionFailure failure{std::move(error), std::nullopt, std::nullopt};
  const auto& e = failure.error;
  if (e.peer_packet) failure.packet = *e.peer_packet;
  if (e.kind == listener::ListenerError::Kind::IncompatibleProtocol) {
    failure.incompatible = ProtocolIncompatible{
        e.incompatible == listener::ProtocolIncompatible::PeerIsNewer ? ProtocolIncompatible::Kind::PeerIsNewer
                                                                     : ProtocolIncompatible::Kind::PeerIsOlder,
        e.peer_version};
  }
  return failure;
}

// The returned function captures nothing, so it can be called repeatedly, and each call builds a
// separate coordinator from the setup it is given.
CoordinatorFactory listener_coordinator_factory() {
  return [](CoordinatorSetup setup) -> std::unique_ptr<ListenerCoordinator> {
    return std::make_unique<RealCoordinator>(std::move(setup));
  };
}

}  // namespace sorvik_server
