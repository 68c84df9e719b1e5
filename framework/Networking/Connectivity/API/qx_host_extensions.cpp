/*
 * Helpers around a host and its server manager. Three of them work on the host the caller passes
 * in, while informCore looks up the shared host later, on its own queue. Questions for the engine
 * go through withServerManager, whose empty result means there was no manager to ask.
 */
#include "framework/Networking/Connectivity/API/qx_host_extensions.h"

#include "framework/Networking/Connectivity/API/connectivity_host.h"
#include "framework/Networking/Connectivity/internal/connectivity_log.h"
#include "framework/Networking/Connectivity/internal/core_panic.h"
#include "platform/dispatch/serial_queue.h"

namespace framework::networking::connectivity {

using internal::log_error;
using internal::log_info;
using internal::log_warn;

std::shared_ptr<QXHostExternalSocketDelegate> externalSocketDelegate(const QXHost& host) {
  if (auto delegate = std::dynamic_pointer_cast<QXHostExternalSocketDelegate>(host.delegate())) return delegate;
  log_warn(
      "No external socket delegate found for P2P support, ensure the AppDelegate is conforming to "
      "`QXHostExternalSocketDelegate`. For example, see `QXAppDelegate+QXHostExternalSocketDelegateBeingConformedTo`");
  return nullptr;
}

void approvePeer(QXHost& host, const std::string& json) {
  host.approvePeerJson(json);
  log_info("Stored p2p peer info as approved");
}

bool peerIdIsPaired(const QXHost& host, const std::string& peerId, PeerIsPairedFunction isPaired) {
  bool paired = false;
  // The answer has two layers: an empty result means the call was not made, a filled one says how
  // it went, and `paired` counts only when both are good.
  const auto result =
      host.withServerManager([&](sorvik_server_manager_t* manager) { return isPaired(manager, peerId.c_str(), &paired); });
  if (!result) {
    log_error("Expected server manager for peerIdIsPaired");
    return false;
  }
  // Goes before isError, so that a panic leaves as an exception and is not turned into a plain
  // false.
  internal::raise_if_core_panic(*result);
  if (result->isError()) {
    log_error("Failed to check for paired peerId. Error code: {}", result->coreCode());
    return false;
  }
  return paired;
}

void informCore(bool available, sorvik_session_connection_type_t interface) {
  // Stands in for the detached work item on the shared background queue: made on first use, and
  // it runs every queued relay before the process ends.
  static platform::dispatch::SerialQueue queue("ConnectivityHost.informCore");
  // Both values are copied because the caller may have returned before this runs. The host is
  // looked up only then, and with none the notice is dropped without a line.
  queue.async([available, interface] {
    if (auto host = ConnectivityHost::sharedInstance()) {
      host->sorvikCoreManagerSetExternalSocketRuntimeAvailable(available, interface);
    }
  });
}

}  // namespace framework::networking::connectivity
