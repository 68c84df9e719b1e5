#include "sorvik_server/listeners.h"

#include "sorvik_net/listener/coordinator.h"
#include "sorvik_net/listener/handshake_worker.h"

namespace sorvik_server {

namespace {
namespace listener = sorvik_net::listener;

class WorkerControl final : public listener::HandshakeWorkerControl {
 public:
  explicit WorkerControl(listener::HandshakeWorkerParts parts)
      : worker_(std::move(parts.quic_worker), std::move(parts.approval_events), std::move(parts.app_info),
                std::move(parts.global_state), std::move(parts.key_storage), std::move(parts.pairing_approval)) {}
  void set_enabled(bool enabled) override { worker_.set_enabled(enabled); }
  void set_usb_listener_enabled(bool enabled) override { worker_.set_usb_listener_enabled(enabled); }
  std::optional<listener::HandshakeEvent> try_event() override { return worker_.try_event(); }
  void stop() override { worker_.stop(); }

 private:
  listener::HandshakeWorker worker_;
};

class RealCoordinator final : public ListenerCoordinator {
 public:
  explicit RealCoordinator(CoordinatorSetup setup) {
    listener::ListenerCoordinatorOptions options;
    options.make_handshake_worker = [](listener::HandshakeWorkerParts parts) -> std::unique_ptr<listener::HandshakeWorkerControl> {
      return std::make_unique<WorkerControl>(std::move(parts));
    };
    inner_.emplace(setup.port, std::move(setup.app_info), std::move(setup.global_state),
                   std::move(setup.pairing_approval), std::move(setup.key_store), std::move(options));
  }
  void set_enabled(bool enabled) override { inner_->set_enabled(enabled); }
  std::optional<SessionOffer> try_session() override {
    auto outcome = inner_->try_session();
    if (!outcome) return std::nullopt;
    if (auto* session = std::get_if<listener::PendingConnectedSession>(&*outcome)) return SessionOffer(std::move(*session));
    // The listener records carry the peer's packet only as text so far.
    auto& error = std::get<listener::ListenerError>(*outcome);
    SessionFailure failure{std::move(error), std::nullopt, std::nullopt};
    return SessionOffer(std::move(failure));
  }
  void reset_pairing() override { inner_->reset_pairing(); }
  void update_has_wifi_interface(bool has) override { inner_->update_has_wifi_interface(has); }
  void check_office_mode() override { inner_->check_office_mode(); }

 private:
  std::optional<listener::ServerListenerCoordinator> inner_;
};
}  // namespace

CoordinatorFactory listener_coordinator_factory() {
  return [](CoordinatorSetup setup) -> std::unique_ptr<ListenerCoordinator> {
    return std::make_unique<RealCoordinator>(std::move(setup));
  };
}

}  // namespace sorvik_server
