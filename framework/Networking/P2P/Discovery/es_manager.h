// ESManager: the control surface of peer-to-peer discovery, one per process. It gates every start
// (the delegate's peer-to-peer setting, the kill switches, the manual switch, sleep), starts the
// USB link monitor and the discovery manager, hands resolved runtimes to the router, restarts an
// interface 5.0 s after its runtime failed, and replaces discovery manager, router and USB monitor
// as a set at shutdown(). It is the host's peer-to-peer manager once installed.
//
// Threading: any thread. The three members sit behind one lock, held over no call into them; the
// runtime fields and the timer are confined as ESDiscoveryManager says. Runtime reports reach
// runtimeStateDidUpdate on "P2P Discovery Processing".
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "framework/Networking/Connectivity/API/es_host.h"
#include "framework/Networking/Connectivity/qx_peer_to_peer_manager.h"
#include "framework/Networking/P2P/Discovery/es_discovery_manager.h"
#include "framework/Networking/P2P/Discovery/es_discovery_ports.h"
#include "framework/Networking/P2P/Discovery/es_util.h"

namespace framework::networking::p2p {

class ESManager final : public connectivity::QXPeerToPeerManager,
                        public ESDiscoveryRuntimeDelegate,
                        public std::enable_shared_from_this<ESManager> {
 public:
  using InterfaceOption = ESDiscoveryManager::InterfaceOption;
  static constexpr std::chrono::milliseconds restartDelay{5000};

  // Every field empty: the program's own (shared host, identity, kill switches, controllers,
  // router, USB link watching, steady clock).
  struct Environment {
    std::shared_ptr<connectivity::ESHost> host;
    std::function<bool()> vexaSecondary;
    std::shared_ptr<ESUtil> util;
    ESDiscoveryRuntimeMaker makeRuntime;
    std::function<std::shared_ptr<ESDiscoveryRouter>()> makeRouter;
    // Made with the manager it reports to.
    std::function<std::shared_ptr<ESDiscoveryUSBMonitor>(std::weak_ptr<ESManager>)> makeUSBMonitor;
    std::function<bool()> hasActiveUSBInterface;
    std::shared_ptr<platform::dispatch::DispatchClock> clock;
  };

  // Made on first use with the program's environment.
  static const std::shared_ptr<ESManager>& sharedInstance();
  static std::shared_ptr<ESManager> make(Environment environment = {});

  bool manuallyDisabled() const { return manuallyDisabled_.load(); }
  void setManuallyDisabled(bool disabled) { manuallyDisabled_.store(disabled); }

  void startDiscovery() override { startDiscovery(InterfaceOption::all); }
  void startDiscoveryDelayed() override { startDiscovery(InterfaceOption::all, restartDelay); }
  void startDiscovery(InterfaceOption option, std::chrono::milliseconds delay);
  void startDiscovery(InterfaceOption option);
  void setupSorvikSessionStaticChannelsWithChannels(const sorvik_session_channels_t* channels) override;
  void shutdown() override;
  std::string discoveryStatus();
  void checkPeerSupportedServices(const sorvik_utils::json::Value& peerInfo);
  void activeConnectionInterfaceUpdate(std::int64_t oldType, std::int64_t newType) override;
  void p2pConnectivityEnabledDidChange(bool enabled);
  void p2pWirelessPreferredDidChange(bool p2pWirelessPreferred);

  void runtimeStateDidUpdate(const std::shared_ptr<ESDiscoveryRuntime>& runtime) override;
  void usbMonitorDidUpdate(const ESUSBMonitorUpdate& update);
  bool isP2PEnabled();
  bool p2pConnectivityEnabled();

  // The present members (made on first use).
  std::shared_ptr<ESDiscoveryManager> discovery();
  std::shared_ptr<ESDiscoveryRouter> router();
  std::shared_ptr<ESDiscoveryUSBMonitor> usbMonitor();

  // "<ESManager: 0x…>".
  std::string description() const;

  struct Passkey {
    explicit Passkey() = default;
  };
  ESManager(Passkey, Environment environment);

 private:
  std::shared_ptr<ESDiscoveryManager> makeDiscovery();
  std::string transportText(std::int64_t type) const;

  const Environment environment_;
  std::atomic<bool> manuallyDisabled_{false};

  mutable std::mutex lock_;
  std::shared_ptr<ESDiscoveryManager> discovery_;
  std::shared_ptr<ESDiscoveryRouter> router_;
  std::shared_ptr<ESDiscoveryUSBMonitor> usbMonitor_;
};

}  // namespace framework::networking::p2p
