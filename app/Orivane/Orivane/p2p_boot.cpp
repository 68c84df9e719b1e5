/*
 * Creates the process's one peer-to-peer discovery manager and installs it in two places: directly
 * for the framework's connectivity, and behind an adapter for the application's own calls.
 * Stopping withdraws both before it shuts the manager down.
 */
#include "app/Orivane/Orivane/p2p_boot.h"

#include <memory>

#include "app/Orivane/Orivane/es_manager.h"
#include "framework/Networking/Connectivity/qx_peer_to_peer_manager.h"
#include "framework/Networking/P2P/Discovery/es_manager.h"

namespace app::orivane {
namespace {

namespace p2p = framework::networking::p2p;

// Two types are called ESManager here: the base class is the application's, the wrapped one the
// framework's. Each call is passed on unchanged.
class DiscoveryManagerCalls final : public ESManager {
 public:
  explicit DiscoveryManagerCalls(std::shared_ptr<p2p::ESManager> manager) : manager_(std::move(manager)) {}
  void checkPeerSupportedServicesWithPeerInfo(const sorvik_utils::json::Value& peerInfo) override {
    manager_->checkPeerSupportedServices(peerInfo);
  }
  void p2pWirelessPreferredDidChangeWithP2pWirelessPreferred(bool preferred) override {
    manager_->p2pWirelessPreferredDidChange(preferred);
  }
  void p2pConnectivityEnabledDidChangeWithEnabled(bool enabled) override { manager_->p2pConnectivityEnabledDidChange(enabled); }
  void setManuallyDisabled(bool disabled) override { manager_->setManuallyDisabled(disabled); }

 private:
  std::shared_ptr<p2p::ESManager> manager_;
};

// Kept for the whole process and never destroyed: its threads may still be winding down at exit.
std::shared_ptr<p2p::ESManager>& bootedManager() {
  static auto* manager = new std::shared_ptr<p2p::ESManager>;
  return *manager;
}

}  // namespace

void bootPeerToPeer() {
  auto& manager = bootedManager();
  // The pointer stays set after stopPeerToPeer(), so a boot after a stop does nothing either.
  if (manager) return;
  manager = p2p::ESManager::make();
  framework::networking::connectivity::installPeerToPeerManager(manager);
  ESManager::install(std::make_shared<DiscoveryManagerCalls>(manager));
}

void stopPeerToPeer() {
  const auto& manager = bootedManager();
  if (!manager) return;
  // Both installations go first, so that no new call arrives through them during the shutdown.
  ESManager::install(nullptr);
  framework::networking::connectivity::installPeerToPeerManager(nullptr);
  manager->shutdown();
}

}  // namespace app::orivane
