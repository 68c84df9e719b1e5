#include "sorvik_server/listeners.h"

#include <fmt/format.h>

#include <thread>

#include "sorvik_net/overloaded.h"
#include "sorvik_utils/log.h"

namespace sorvik_server {

std::string PairingEvent::debug() const {
  return std::visit(sorvik_net::Overloaded{
                        [](const Request& r) {
                          return fmt::format("Request(PeerInfo {{ peer_id: {}, name: {:?}, hash: {:?}, last_seen: {} }})",
                                             r.peer.peer_id.to_string(), r.peer.name, r.peer.hash, r.peer.last_seen);
                        },
                        [](const Approved&) { return std::string("Approved"); },
                        [](const Rejected&) { return std::string("Rejected"); },
                    },
                    value);
}

namespace {
class InertCoordinator final : public ListenerCoordinator {
 public:
  void set_enabled(bool) override {}
  std::optional<SessionOffer> try_session() override { return std::nullopt; }
  void reset_pairing() override {}
  void update_has_wifi_interface(bool) override {}
  void check_office_mode() override { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }
};
}  // namespace

CoordinatorFactory inert_coordinator_factory() {
  return [](CoordinatorSetup) -> std::unique_ptr<ListenerCoordinator> {
    sorvik_utils::log::warn("sorvik_server::listeners", "No listener coordinator in this build: no tablet can connect");
    return std::make_unique<InertCoordinator>();
  };
}

}  // namespace sorvik_server
