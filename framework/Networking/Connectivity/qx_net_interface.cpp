/*
 * Watches the reachability of the local Wi-Fi while the interface is enabled. setEnabled builds a
 * watcher, points its callbacks at the main queue, starts it and keeps it in monitor_; stopMonitor
 * takes it out again on disabling and on destruction. monitorLock_ guards monitor_ and
 * officeMode_.
 */
#include "framework/Networking/Connectivity/qx_net_interface.h"

namespace framework::networking::connectivity {

namespace sc = platform::systemconfiguration;

QXNetInterface::QXNetInterface(QXInterfaceOptions options, ReachabilityFactory reachability)
    : QXInterface(std::move(options), "QXNetInterface"),
      reachabilityFactory_(reachability ? std::move(reachability) : [] { return sc::make_wifi_reachability(); }) {}

QXNetInterface::~QXNetInterface() { stopMonitor(); }

void QXNetInterface::setEnabled(bool enabled) {
  // A repeated value ends here, so enabling twice does not build a second watcher.
  if (!changeEnabled(enabled)) return;
  if (!enabled) {
    stopMonitor();
    return;
  }
  auto monitor = reachabilityFactory_();
  if (!monitor) return;
  const std::weak_ptr<QXInterface> weak = weak_from_this();
  const auto queue = mainQueue();
  // The weak reference is locked when the posted call runs, so a notice still queued after the
  // interface is gone does nothing.
  auto on_main = [weak, queue](void (QXNetInterface::*method)()) {
    return [weak, queue, method] {
      queue->post([weak, method] {
        if (auto self = weak.lock()) (static_cast<QXNetInterface&>(*self).*method)();
      });
    };
  };
  monitor->setCallbacks(on_main(&QXNetInterface::networkDidBecomeReachable),
                        on_main(&QXNetInterface::networkDidBecomeUnreachable));
  monitor->start();
  const bool reachable = monitor->isReachable();
  {
    std::lock_guard guard(monitorLock_);
    monitor_ = monitor;
  }
  on_main(reachable ? &QXNetInterface::networkDidBecomeReachable : &QXNetInterface::networkDidBecomeUnreachable)();
}

void QXNetInterface::stopMonitor() {
  std::shared_ptr<sc::WifiReachability> monitor;
  {
    std::lock_guard guard(monitorLock_);
    // Moved out under the lock and stopped after it, so stop() runs without monitorLock_; a second
    // call finds null and does nothing.
    monitor = std::move(monitor_);
  }
  if (monitor) monitor->stop();
}

bool QXNetInterface::isNetworkReachable() const {
  std::lock_guard guard(monitorLock_);
  return monitor_ && monitor_->isReachable();
}

bool QXNetInterface::officeMode() const {
  std::lock_guard guard(monitorLock_);
  return officeMode_;
}

void QXNetInterface::setOfficeMode(bool officeMode) {
  std::lock_guard guard(monitorLock_);
  officeMode_ = officeMode;
}

}  // namespace framework::networking::connectivity
