// The Wi-Fi flavour of the earlier interfaces ("Wireless"): while enabled it watches the local
// Wi-Fi's reachability and, on the main queue, cancels its sessions when the Wi-Fi becomes
// unreachable. Make it with std::make_shared; the watcher's callbacks hold it weakly.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "framework/Networking/Connectivity/qx_interface.h"
#include "platform/systemconfiguration/wifi_reachability.h"

namespace framework::networking::connectivity {

class QXNetInterface : public QXInterface {
 public:
  using ReachabilityFactory = std::function<std::shared_ptr<platform::systemconfiguration::WifiReachability>()>;

  // An empty factory watches the machine's own interfaces.
  explicit QXNetInterface(QXInterfaceOptions options = {}, ReachabilityFactory reachability = {});
  ~QXNetInterface() override;

  std::string name() const override { return "Wireless"; }
  // Enabling makes, starts and asks the watcher (one notice of the present answer follows on the
  // main queue); disabling ends the sessions and drops the watcher.
  void setEnabled(bool enabled) override;
  bool isNetworkReachable() const;
  virtual void networkDidBecomeReachable() {}
  virtual void networkDidBecomeUnreachable() { cancelAllSessions(); }
  bool officeMode() const;
  void setOfficeMode(bool officeMode);

 private:
  void stopMonitor();

  const ReachabilityFactory reachabilityFactory_;
  mutable std::mutex monitorLock_;
  std::shared_ptr<platform::systemconfiguration::WifiReachability> monitor_;
  bool officeMode_ = false;
};

}  // namespace framework::networking::connectivity
