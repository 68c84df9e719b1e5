// Whether peer-to-peer over USB applies to the running application (the display product's two
// identities only), and, while it does, one link monitor whose changes become reports to the
// discovery manager: `added` when an active USB or bridge link comes up, `noInterfacesAvailable`
// when no USB link is active. Turned off for the rest of its life when the peer cannot use it.
// Reports come on the link monitor's thread, which never keeps this monitor alive; releasing the
// monitor stops and joins that thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/Networking/P2P/LinkMonitor/es_network_link_monitor.h"
#include "sorvik_utils/json/value.h"

namespace framework::networking::p2p {

// The running application's identity; running() asks the process's predicates.
struct ESUSBMonitorIdentity {
  std::function<bool()> vexaDisplay;
  std::function<bool()> vexaSecondary;
  std::function<std::string()> appName;
  static ESUSBMonitorIdentity running();
};

struct ESUSBMonitorEnvironment {
  ESUSBMonitorIdentity identity = ESUSBMonitorIdentity::running();
  ESLinkMonitorEnvironment links;
};

class ESUSBMonitor : public std::enable_shared_from_this<ESUSBMonitor> {
 public:
  using InterfaceLinkResult = ESNetworkLinkMonitor::InterfaceLinkResult;

  struct UsbMonitorInterfaceUpdate {
    enum class Kind : std::uint8_t { added, noInterfacesAvailable };
    Kind kind = Kind::noInterfacesAvailable;
    std::optional<InterfaceLinkResult> result;  // with `added`

    static UsbMonitorInterfaceUpdate added(InterfaceLinkResult result) { return {Kind::added, std::move(result)}; }
    static UsbMonitorInterfaceUpdate noInterfacesAvailable() { return {Kind::noInterfacesAvailable, std::nullopt}; }
    friend bool operator==(const UsbMonitorInterfaceUpdate&, const UsbMonitorInterfaceUpdate&) = default;
  };

  // The discovery manager's side. Both are called without the monitor's lock held;
  // `usbMonitorDidUpdate` on the link monitor's thread.
  struct Delegate {
    std::function<bool()> isP2PEnabled;  // the manager's start gate
    std::function<void(const UsbMonitorInterfaceUpdate& update)> usbMonitorDidUpdate;
  };

  using Identity = ESUSBMonitorIdentity;
  using Environment = ESUSBMonitorEnvironment;

  static std::shared_ptr<ESUSBMonitor> create(Delegate delegate, Environment environment = {});
  ~ESUSBMonitor();
  ESUSBMonitor(const ESUSBMonitor&) = delete;
  ESUSBMonitor& operator=(const ESUSBMonitor&) = delete;

  void startMonitoring();
  void stopMonitoring();
  // `peerInfo`'s "app_identity" names the peer's application.
  void checkPeerInfo(const sorvik_utils::json::Object& peerInfo);
  bool supportsP2PUSB();

  bool enabledForCurrentSession() const;
  bool isMonitoring() const;  // a link monitor is held

  // Whether any USB network interface has an active link, read afresh.
  static bool hasActiveUSBInterface(const ESLinkMonitorEnvironment& links = {});

  struct Shared;  // what the monitor and its link handler share; defined with them

 private:
  ESUSBMonitor(Delegate delegate, Environment environment);

  std::shared_ptr<Shared> shared_;
};

std::string toString(const ESUSBMonitor::UsbMonitorInterfaceUpdate& update);

}  // namespace framework::networking::p2p
