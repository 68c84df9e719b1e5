/*
 * Turns host events, peer information, runtime states and USB link reports into starts and stops
 * of peer-to-peer discovery. A start wakes the USB link monitor unless it is for Wi-Fi alone, then
 * goes to the discovery manager, which is given isP2PEnabled as a callback. Runtimes come back
 * through runtimeStateDidUpdate: a resolved one goes to the router, a failed one is stopped and
 * its interface started again after a delay. The three members are made on first use under lock_
 * and swapped together by shutdown(), so methods fetch them anew for each piece of work.
 */
#include "framework/Networking/P2P/Discovery/es_manager.h"

#include <fmt/format.h>

#include <utility>

#include "framework/Foundation/qx_identity.h"
#include "framework/Networking/P2P/Discovery/es_usb_monitor_binding.h"
#include "framework/Networking/Connectivity/internal/connectivity_log.h"
#include "framework/Networking/Connectivity/qx_host.h"

namespace framework::networking::p2p {
namespace {

using connectivity::internal::log_info;
using connectivity::internal::log_warn;
using ManagerState = ESRuntimeControllerState;

// Fields the caller set are kept. The host must be filled before makeRouter, whose default
// captures the host pointer as it is at that moment. An empty clock is passed on as it is.
ESManager::Environment completedManagerEnvironment(ESManager::Environment environment) {
  if (!environment.host) environment.host = connectivity::sharedESHost();
  if (!environment.vexaSecondary) environment.vexaSecondary = [] { return foundation::VexaSecondary(); };
  if (!environment.util) environment.util = ESUtil::shared();
  if (!environment.makeRuntime) environment.makeRuntime = controllerRuntimeMaker();
  if (!environment.makeRouter) environment.makeRouter = [host = environment.host] { return makeDiscoveryRouter(host); };
  if (!environment.makeUSBMonitor) environment.makeUSBMonitor = &makeLinkUSBMonitor;
  if (!environment.hasActiveUSBInterface) environment.hasActiveUSBInterface = &systemHasActiveUSBInterface;
  return environment;
}

const char* discoveryOptionName(ESManager::InterfaceOption option) {
  switch (option) {
    case ESManager::InterfaceOption::all: return "all";
    case ESManager::InterfaceOption::wifi: return "wifi";
    case ESManager::InterfaceOption::usb: return "usb";
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return "all";
}

}  // namespace

const std::shared_ptr<ESManager>& ESManager::sharedInstance() {
  static const std::shared_ptr<ESManager> manager = make();
  return manager;
}

// The discovery manager is made here and not in the constructor, because weak_from_this() is empty
// until make_shared has returned. The router and USB monitor still wait for their first use.
std::shared_ptr<ESManager> ESManager::make(Environment environment) {
  auto manager = std::make_shared<ESManager>(Passkey{}, std::move(environment));
  (void)manager->discovery();
  return manager;
}

ESManager::ESManager(Passkey, Environment environment) : environment_(completedManagerEnvironment(std::move(environment))) {}

std::string ESManager::description() const {
  return fmt::format("<ESManager: {}>", connectivity::internal::address_text(this));
}

std::string ESManager::transportText(std::int64_t type) const {
  return connectivity::QXHost::transportTypeDescription(type);
}

// Takes no lock itself, since discovery() calls it with the non-recursive lock_ held. The
// callbacks hold the manager weakly: it owns the discovery manager, so a strong capture would keep
// both alive for good. Once the manager is gone both answer false.
std::shared_ptr<ESDiscoveryManager> ESManager::makeDiscovery() {
  std::weak_ptr<ESManager> weak = weak_from_this();
  auto made = ESDiscoveryManager::make({
      environment_.host,
      environment_.makeRuntime,
      [weak] {
        const auto self = weak.lock();
        return self && self->isP2PEnabled();
      },
      [weak] {
        const auto self = weak.lock();
        return self && self->usbMonitor()->supportsP2PUSB();
      },
      environment_.hasActiveUSBInterface,
      environment_.clock,
  });
  made->setDelegate(weak);
  return made;
}

// Returns a counted pointer, so a caller's object outlives a swap by shutdown() on another thread.
std::shared_ptr<ESDiscoveryManager> ESManager::discovery() {
  std::lock_guard guard(lock_);
  if (!discovery_) discovery_ = makeDiscovery();
  return discovery_;
}

// The factory runs under lock_, so it must not call back into discovery(), router() or
// usbMonitor().
std::shared_ptr<ESDiscoveryRouter> ESManager::router() {
  std::lock_guard guard(lock_);
  if (!router_) router_ = environment_.makeRouter();
  return router_;
}

std::shared_ptr<ESDiscoveryUSBMonitor> ESManager::usbMonitor() {
  std::lock_guard guard(lock_);
  if (!usbMonitor_) usbMonitor_ = environment_.makeUSBMonitor(weak_from_this());
  return usbMonitor_;
}

bool ESManager::p2pConnectivityEnabled() {
  const auto delegate = environment_.host->externalSocketDelegate();
  if (!delegate) {
    log_info("No external socket delegate available when checking P2P Connectivity Enabled");
    return false;
  }
  return delegate->p2pConnectivityEnabled();
}

// The gates run in order and the first that refuses logs and ends the check. VexaSecondary lifts
// the connectivity setting alone: with the setting off and VexaSecondary true, the kill switches,
// the manual switch and sleep can still refuse.
bool ESManager::isP2PEnabled() {
  if (!p2pConnectivityEnabled()) {
    if (!environment_.vexaSecondary()) {
      log_info("Cannot start P2P Discovery because P2P Connectivity is disabled or there is no "
               "`QXHostExternalSocketDelegate`");
      return false;
    }
    log_info("P2P Connectivity is disabled but we are still spinning it up on Vexa Secondary in case there is no "
             "connection to re-enable it.");
  }
  if (!environment_.util->shouldStartP2PDiscovery()) {
    log_info("P2P disabled via debug menu \u2013 not starting p2p discovery");
    return false;
  }
  if (manuallyDisabled()) {
    log_info("P2P is currently manually disabled via explicit connectivity toggling \u2013 not starting p2p discovery");
    return false;
  }
  if (environment_.host->systemIsSleeping()) {
    log_info("System is sleeping - skipping request to start P2P discovery");
    return false;
  }
  return true;
}

// The monitor is started first for `all` and `usb`; `wifi` leaves it untouched. No gate is checked
// here, as isP2PEnabled is asked through the callbacks.
void ESManager::startDiscovery(InterfaceOption option) {
  if (option != InterfaceOption::wifi) usbMonitor()->startMonitoring();
  discovery()->start(option);
}

// The weak capture keeps a pending timer from holding the manager alive. When it fires,
// startDiscovery looks the members up again, so it works on those present then. A delay of 5000 ms
// is logged as 5.0s.
void ESManager::startDiscovery(InterfaceOption option, std::chrono::milliseconds delay) {
  log_info("Will restart P2P discovery in {:.1f}s", std::chrono::duration<double>(delay).count());
  discovery()->after(delay, [weak = weak_from_this(), option] {
    if (auto self = weak.lock()) self->startDiscovery(option);
  });
}

void ESManager::setupSorvikSessionStaticChannelsWithChannels(const sorvik_session_channels_t* channels) {
  router()->setupStaticSessionChannels(channels);
}

// Stops the present discovery manager and router, builds the replacements without the lock, then
// swaps the three in one locked step so no other thread sees a mixed set. A router never used
// before is made by router() just to be stopped.
void ESManager::shutdown() {
  log_info("Shutting down P2P discovery, usb link monitoring, routers, and all processing.");
  discovery()->stopAll();
  router()->stopAllProcessors();
  // Declared outside the locked block so the old objects outlive it. A destructor that called back
  // into an accessor while lock_ was held would deadlock.
  std::shared_ptr<ESDiscoveryManager> oldDiscovery;
  std::shared_ptr<ESDiscoveryRouter> oldRouter;
  std::shared_ptr<ESDiscoveryUSBMonitor> oldMonitor;
  auto fresh = makeDiscovery();
  auto freshRouter = environment_.makeRouter();
  auto freshMonitor = environment_.makeUSBMonitor(weak_from_this());
  {
    std::lock_guard guard(lock_);
    oldRouter = std::exchange(router_, std::move(freshRouter));
    oldDiscovery = std::exchange(discovery_, std::move(fresh));
    oldMonitor = std::exchange(usbMonitor_, std::move(freshMonitor));
  }
  // Released here, outside the lock, in the order they were replaced.
  oldRouter.reset();
  oldDiscovery.reset();
  oldMonitor.reset();
}

std::string ESManager::discoveryStatus() { return discovery()->description(); }

void ESManager::checkPeerSupportedServices(const sorvik_utils::json::Value& peerInfo) {
  // One pointer serves both calls, so the answer comes from the monitor that checked this peer,
  // even if shutdown() swaps monitors in between.
  const auto monitor = usbMonitor();
  monitor->checkPeerInfo(peerInfo);
  if (monitor->enabledForCurrentSession()) return;
  log_info("Peer info known and does not support USB - shutting down P2P usb discovery");
  discovery()->stopUSBDiscovery();
}

void ESManager::activeConnectionInterfaceUpdate(std::int64_t oldType, std::int64_t newType) {
  log_info("{} interfaceDidChange: `{}` -> `{}`", description(), transportText(oldType), transportText(newType));
  // Moving from P2P USB to either kind of Wi-Fi retires the USB processor and readies USB for
  // another try. With a USB link still active discovery starts directly; otherwise the monitor,
  // stopped when USB resolved, must watch again. Going from P2P USB to disconnected matches
  // neither branch.
  if (oldType == connectivity::QXHostTransportTypeP2PUSB &&
      (newType == connectivity::QXHostTransportTypeWiFi || newType == connectivity::QXHostTransportTypePeerToPeerWiFi)) {
    router()->stopProcessor(ESRouterInterface::P2PUSB);
    if (environment_.hasActiveUSBInterface()) {
      discovery()->start(InterfaceOption::usb);
    } else {
      log_info("Restarting usb network link monitoring after P2PUSB disconnected.");
      usbMonitor()->startMonitoring();
    }
  } else if (oldType == connectivity::QXHostTransportTypeDisconnected &&
             newType != connectivity::QXHostTransportTypeDisconnected) {
    discovery()->scheduleDiscoveryTimeout();
  }
}

void ESManager::p2pConnectivityEnabledDidChange(bool enabled) {
  if (enabled) {
    startDiscovery();
    return;
  }
  // A connectivity client keeps its discovery running when the setting goes off.
  if (!environment_.host->isConnectivityClient()) {
    log_info("P2P connectivity disabled, shutting down P2P");
    shutdown();
  }
}

void ESManager::p2pWirelessPreferredDidChange(bool p2pWirelessPreferred) {
  log_info("p2pWirelessPreferred changed: {}, active interface: {}", p2pWirelessPreferred ? "true" : "false",
           transportText(environment_.host->transportType()));
  if (!p2pWirelessPreferred) return;
  startDiscovery();
  // Held once so that cancel and schedule reach the same discovery manager. Cancelling comes
  // first, so on Wi-Fi the timeout begins afresh, and on other transports none is left from this
  // call.
  const auto current = discovery();
  current->cancelDiscoveryTimeout();
  if (environment_.host->transportType() == connectivity::QXHostTransportTypeWiFi) current->scheduleDiscoveryTimeout();
}

void ESManager::runtimeStateDidUpdate(const std::shared_ptr<ESDiscoveryRuntime>& runtime) {
  // Read once, so the log line and the switch agree even if the runtime moves on meanwhile.
  const auto state = runtime->state();
  log_info("{} Runtime {} state updated: {}", description(), runtime->description(), state.text());
  switch (state.kind) {
    case ManagerState::Case::fatalError: {
      const auto option = ESDiscoveryManager::optionOf(runtime->requiredInterface());
      log_info("{} ESRuntimeController {} fatal error, stopping runtime. Will restart P2P {} discovery shortly. Error: {}",
               description(), runtime->description(), discoveryOptionName(option), state.error ? state.error->text() : "");
      // The handler goes first so that states passed through while stopping are not reported back
      // here. Only the failed interface is scheduled: a USB failure restarts USB after
      // restartDelay and leaves Wi-Fi alone.
      runtime->clearStateUpdateHandler();
      runtime->stop();
      startDiscovery(option, restartDelay);
      break;
    }
    case ManagerState::Case::resolved:
      // The router takes over from here, so later states no longer come to this method. A resolved
      // USB runtime also ends link watching, which activeConnectionInterfaceUpdate may start
      // again.
      runtime->clearStateUpdateHandler();
      router()->add(runtime);
      if (runtime->requiredInterface() == ESInterface::usb) usbMonitor()->stopMonitoring();
      break;
    case ManagerState::Case::resolving:
    case ManagerState::Case::receiving:
    case ManagerState::Case::stopped: break;
  }
}

// The monitor is already running when it reports, so an added link goes straight to startUSB()
// without starting it again. The link text serves the log alone.
void ESManager::usbMonitorDidUpdate(const ESUSBMonitorUpdate& update) {
  if (update.kind == ESUSBMonitorUpdate::Kind::noInterfacesAvailable) {
    log_info("USB monitor reported no interfaces available");
    discovery()->stopUSBDiscovery();
    return;
  }
  log_info("Attempting to start P2PUSB Discovery with newly added interface: {}", update.linkResult);
  discovery()->startUSB();
}

}  // namespace framework::networking::p2p
