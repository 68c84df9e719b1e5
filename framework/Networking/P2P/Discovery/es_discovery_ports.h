// What the discovery manager drives, as interfaces: a runtime (one interface's sockets, a runtime
// controller in the program), the router and the USB link monitor. The bindings to the real
// controller and router are here; tests hand in fakes. Any thread, as the objects behind them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/Networking/P2P/Router/es_router.h"
#include "framework/Networking/P2P/Router/es_runtime_controller.h"
#include "platform/network/txt_record.h"
#include "sorvik_utils/json/value.h"

namespace framework::networking::p2p {

class ESDiscoveryRuntime {
 public:
  virtual ~ESDiscoveryRuntime() = default;
  virtual ESInterface requiredInterface() const = 0;
  // 3 for P2P Wi-Fi, 4 for P2P USB.
  virtual sorvik_session_connection_type_t interface() const = 0;
  virtual ESRuntimeControllerState state() const = 0;
  virtual std::string description() const = 0;
  virtual void clearStateUpdateHandler() = 0;
  virtual void stop() = 0;
  // Whether the coordinator socket holds a resolved (or resolving) connection; none without one.
  virtual std::optional<bool> coordinatorFinalizing() = 0;
  // The controller behind it, for the router; null in fakes.
  virtual std::shared_ptr<ESRuntimeController> controller() const = 0;
};

using ESDiscoveryStateHandler = std::function<void(const std::shared_ptr<ESDiscoveryRuntime>&)>;
// Starts resolving at once.
using ESDiscoveryRuntimeMaker = std::function<std::shared_ptr<ESDiscoveryRuntime>(
    platform::network::TxtRecord ourTXTRecord, ESInterface requiredInterface, ESDiscoveryStateHandler handler)>;

class ESDiscoveryRouter {
 public:
  virtual ~ESDiscoveryRouter() = default;
  virtual void add(const std::shared_ptr<ESDiscoveryRuntime>& runtime) = 0;
  virtual void setupStaticSessionChannels(const sorvik_session_channels_t* channels) = 0;
  virtual void stopAllProcessors() = 0;
  virtual void stopProcessor(ESRouterInterface interface) = 0;
};

// What the discovery manager asks of the USB link monitor; the monitor reports to the manager's
// usbMonitorDidUpdate.
class ESDiscoveryUSBMonitor {
 public:
  virtual ~ESDiscoveryUSBMonitor() = default;
  virtual void startMonitoring() = 0;
  virtual void stopMonitoring() = 0;
  // Clears enabledForCurrentSession (and stops) when the peer's identity rules P2P USB out.
  virtual void checkPeerInfo(const sorvik_utils::json::Value& peerInfo) = 0;
  // False (with the monitor's own line) where this identity has no P2P USB.
  virtual bool supportsP2PUSB() = 0;
  virtual bool enabledForCurrentSession() = 0;
};

struct ESUSBMonitorUpdate {
  enum class Kind { added, noInterfacesAvailable };
  Kind kind = Kind::noInterfacesAvailable;
  std::string linkResult;  // added: the link result's text
};

// Real runtime controllers over `environment`.
ESDiscoveryRuntimeMaker controllerRuntimeMaker(ESRuntimeEnvironment environment = {});
// The router over `host`.
std::shared_ptr<ESDiscoveryRouter> makeDiscoveryRouter(std::shared_ptr<connectivity::ESHost> host);
// A monitor for builds without USB link watching: P2P USB never supported, nothing watched.
std::shared_ptr<ESDiscoveryUSBMonitor> makeAbsentUSBMonitor();

}  // namespace framework::networking::p2p
