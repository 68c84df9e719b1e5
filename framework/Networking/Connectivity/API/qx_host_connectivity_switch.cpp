/*
 * Turns connectivity on or off in two steps: peer-to-peer discovery first, then the core's server
 * manager. Each step uses the environment's hook when one is set and the shared objects otherwise,
 * so with the hooks filled in the flow runs without a real host or manager. Switching off on a
 * client moves the second step to the background; the other paths tell the core on the caller's
 * thread.
 */
#include "framework/Networking/Connectivity/API/qx_host_connectivity_switch.h"

#include <thread>
#include <utility>

#include "framework/Networking/Connectivity/API/connectivity_host.h"
#include "framework/Networking/Connectivity/internal/connectivity_log.h"
#include "framework/Networking/Connectivity/qx_peer_to_peer_manager.h"

namespace framework::networking::connectivity {
namespace {

using internal::log_error;
using internal::log_info;

const char* switchFlagText(bool value) { return value ? "true" : "false"; }

std::optional<runtime::QXSorvikCoreResult> setConnectivityOfSharedHost(bool enabled) {
  const auto host = ConnectivityHost::sharedInstance();
  // Without a host there is no server manager to tell, which is different from a call that was
  // made and failed.
  if (!host) return std::nullopt;
  return host->withServerManager(
      [enabled](sorvik_server_manager_t* manager) { return sorvik_server_manager_set_connectivity_enabled(manager, enabled); });
}

void announceAndSetConnectivity(bool enabled, const ConnectivitySwitchEnvironment& environment) {
  log_info("SetConnectivityEnabled Setting connectivity to {}", switchFlagText(enabled));
  const auto result = environment.setConnectivityEnabled ? environment.setConnectivityEnabled(enabled)
                                                         : setConnectivityOfSharedHost(enabled);
  // No result means the core was not told, so neither a failure nor the closing message is logged.
  if (!result) return;
  result->raiseIfPanic();
  if (result->isError()) {
    log_error("SetConnectivityEnabled Failed to toggle connectivity to {}: {} - {}", switchFlagText(enabled),
              result->message().value_or(""), result->coreCode());
  }
  log_info("SetConnectivityEnabled Informed core to set connectivity to {}", switchFlagText(enabled));
}

}  // namespace

void enableConnectivity(bool enabled, const ConnectivitySwitchEnvironment& environment) {
  if (enabled) {
    if (environment.startDiscoveryDelayed) {
      environment.startDiscoveryDelayed();
    } else {
      sharedPeerToPeerManager()->startDiscoveryDelayed();
    }
    announceAndSetConnectivity(true, environment);
    return;
  }
  if (environment.shutdownDiscovery) {
    environment.shutdownDiscovery();
  } else {
    sharedPeerToPeerManager()->shutdown();
  }
  // Asked only when switching off, and after discovery has been shut down; switching on takes the
  // same path for client and server.
  const bool client = environment.isConnectivityClient ? environment.isConnectivityClient() : QXHost::isConnectivityClient();
  if (!client) {
    announceAndSetConnectivity(false, environment);
    return;
  }
  // Captures the environment by value: the work may run after enableConnectivity has returned,
  // when the caller's object may be gone.
  auto work = [environment] { announceAndSetConnectivity(false, environment); };
  if (environment.background) {
    environment.background(std::move(work));
  } else {
    // Detached, so the caller neither waits for the core nor learns when it has been told.
    std::thread(std::move(work)).detach();
  }
}

}  // namespace framework::networking::connectivity
