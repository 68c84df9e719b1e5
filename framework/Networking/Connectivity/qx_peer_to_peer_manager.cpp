/*
 * Keeps one process-wide manager behind a mutex, created as the do-nothing default on first use.
 */
#include "framework/Networking/Connectivity/qx_peer_to_peer_manager.h"

#include <mutex>

namespace framework::networking::connectivity {
namespace {

std::mutex& managerLock() {
  static std::mutex lock;
  return lock;
}
std::shared_ptr<QXPeerToPeerManager>& installed() {
  static std::shared_ptr<QXPeerToPeerManager> manager = std::make_shared<QXPeerToPeerManager>();
  return manager;
}

}  // namespace

std::shared_ptr<QXPeerToPeerManager> sharedPeerToPeerManager() {
  std::scoped_lock guard(managerLock());
  // Returned as a shared copy, so a caller's manager outlives its replacement.
  return installed();
}

void installPeerToPeerManager(std::shared_ptr<QXPeerToPeerManager> manager) {
  std::scoped_lock guard(managerLock());
  // The slot is never left null, so callers need no null check.
  installed() = manager ? std::move(manager) : std::make_shared<QXPeerToPeerManager>();
}

}  // namespace framework::networking::connectivity
