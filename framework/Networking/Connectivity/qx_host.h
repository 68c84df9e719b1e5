// The framework's server side: one per process. initWithRole creates the server manager (role 1),
// start runs the event thread, which waits in the manager for each event (at most 100 ms at a time,
// so a disconnect that takes the handle waits no longer) and turns each event into delegate calls (on the main queue), property changes or a client session: the
// ten channels get the session's senders, the router its receivers, and an input thread hands the
// tablet's 40-byte input records to the delegate one call each, in order.
//
// Threads and locks: the manager handle sits behind a reader-writer lock; every export call on it
// shares the lock and disconnect stops and clears it alone, so no call ever uses a stopped handle
// (later calls pass null and get -1). The handle lock is never held across a main-queue wait. The
// host's recursive lock guards the connection data between the connect, disconnect and
// link-change events. hostDidDisconnect runs on the main thread while the event thread waits, so
// the delegate must not wait for the event thread there. Make hosts with initWithRole. Input threads
// and queued tasks hold the host weakly; the event thread holds it until disconnect and then hands
// it to the main queue, so a host ends on the main thread (or its last holder's) and joins them all.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/Networking/Connectivity/qx_channel.h"
#include "framework/Networking/Connectivity/qx_host_delegate.h"
#include "framework/Networking/Connectivity/qx_interface_delegate.h"
#include "framework/Networking/Connectivity/qx_server_manager_functions.h"
#include "framework/Networking/Connectivity/qx_session_runtime_router.h"
#include "framework/Runtime/qx_sorvik_core_result.h"
#include "platform/foundation/process_activity.h"
#include "sorvik_utils/sync/rwlock.h"

namespace framework::networking::connectivity {

inline constexpr std::string_view QXHostDidConnectNotification = "QXHostDidConnectNotification";
inline constexpr std::string_view QXHostDidDisconnectNotification = "QXHostDidDisconnectNotification";
inline constexpr std::string_view QXHostPrimaryInterfaceDidChangeNotification =
    "QXHostPrimaryInterfaceDidChangeNotification";
inline constexpr std::string_view QXHostInterfaceStateDidChangeNotification =
    "QXHostInterfaceStateDidChangeNotification";
inline constexpr std::string_view QXSorvikStateSyncCantDowngradeNotificationName =
    "QXSorvikStateSyncCantDowngradeNotificationName";
inline constexpr std::string_view kQXHostErrorDomain = "QXHostError";

enum QXHostTransportType : std::int64_t {
  QXHostTransportTypeDisconnected = 0,
  QXHostTransportTypeWiFi = 1,
  QXHostTransportTypeWired = 2,
  QXHostTransportTypePeerToPeerWiFi = 3,
  QXHostTransportTypeP2PUSB = 4,
};

class QXHost : public QXInterfaceDelegate, public std::enable_shared_from_this<QXHost> {
 protected:
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  static constexpr std::uint8_t kChannelCount = 10;

  // Null, with its Error line, when the application record or the server manager cannot be made.
  static std::shared_ptr<QXHost> initWithRole(std::int64_t role, const QXServerManagerFunctions& functions = {});
  // Builds a host of a subclass the same way; the subclass's constructor takes the Passkey.
  template <typename Host>
  static std::shared_ptr<Host> initHost(std::int64_t role, const QXServerManagerFunctions& functions = {}) {
    auto host = std::make_shared<Host>(Passkey{}, role, functions);
    if (!host->setUp()) return nullptr;
    return host;
  }

  QXHost(Passkey, std::int64_t role, const QXServerManagerFunctions& functions);
  ~QXHost() override;
  QXHost(const QXHost&) = delete;
  QXHost& operator=(const QXHost&) = delete;

  // Creates the manager flavour into `outManager`; subclasses make another flavour.
  virtual runtime::QXSorvikCoreResult sorvikManagerWithRole(std::int64_t role, sorvik_appinfo_t* appInfo,
                                                            sorvik_server_manager_t** outManager);

  void start();
  void disconnect();

  // New handles over the manager's state; null on failure.
  sorvik_runtime_handle* globalState();
  sorvik_runtime_handle* appState();

  // From the main bundle's record, as the server side; false with an Error line on failure.
  static bool rebuildStateSync(const QXServerManagerFunctions& functions = {});
  void fullStateSyncReset();

  void processPairingUIResult(bool approved);
  // Our peer-information JSON; none on failure.
  std::optional<std::string> getOurPeerInfo();
  void approvePeerJson(const std::string& json);

  void sleep();
  void wake();
  void toggleServerConnectivity();
  void enableConnectivityWithEnabled(bool enabled);
  void sorvikCoreManagerSetExternalSocketRuntimeAvailable(bool available, std::uint32_t connectionType);
  void resetNetworkSecret();
  void resetNetworkPrefs();
  // Accepted and without effect.
  void setOfficeMode(bool) {}
  void nudgeBonjourConnectionIfNeeded() {}
  void appDidResign() {}

  // Channels 1-10; 0 and above 10 give null with an Error line.
  std::shared_ptr<QXChannel> channelForNumber(std::uint8_t number) const;
  std::vector<std::shared_ptr<QXChannel>> channels() const;

  std::int64_t role() const { return role_; }
  std::shared_ptr<QXHostDelegate> delegate() const;
  void setDelegate(std::weak_ptr<QXHostDelegate> delegate);
  bool isConnected() const { return connected_.load(); }
  std::int64_t transportType() const { return transportType_.load(); }
  std::string qrPayloadString() const;
  void setQrPayloadString(std::string text);
  std::vector<std::uint8_t> qrPayload() const;
  void setQrPayload(std::vector<std::uint8_t> modules);
  bool systemIsSleeping() const { return systemIsSleeping_.load(); }
  void setSystemIsSleeping(bool sleeping) { systemIsSleeping_.store(sleeping); }
  std::shared_ptr<QXSessionRuntimeRouter> router() const;
  void setRouter(std::shared_ptr<QXSessionRuntimeRouter> router);
  std::int64_t state() const { return state_.load(); }
  void setState(std::int64_t state) { state_.store(state); }
  // Whether the manager handle is still held.
  bool hasServerManager() const;
  // One export call on the manager handle, under the handle's lock; none when there is no manager.
  template <typename Call>
  std::optional<runtime::QXSorvikCoreResult> withServerManager(Call&& call) const {
    std::shared_lock guard(managerLock_);
    if (!serverManager_) return std::nullopt;
    return std::optional<runtime::QXSorvikCoreResult>(std::in_place, call(serverManager_),
                                                      runtime::QXSorvikCoreResultFunctions{functions_.session.string_free});
  }
  // The process activity held while a client is connected.
  std::shared_ptr<platform::foundation::ProcessActivity> processInfoActivity() const;

  static bool isConnectivityClient() { return false; }
  static bool isConnectivityServer() { return true; }
  static std::string transportTypeDescription(std::int64_t type);
  // The name of the event thread; subclasses give their own.
  virtual std::string className() const { return "QXHost"; }

  // QXInterfaceDelegate.
  void interfaceConnectionStateDidChange(const void*, std::int64_t) override {}
  void interfaceDidValidateRemoteHost(const void* interface, const QXRemoteHost& host) override;
  void interfaceDidFailToValidateRemoteHost(const void* interface, const QXRemoteHost& host,
                                            const platform::foundation::QXError& error) override;
  void interfacePairToRemoteHost(const void* interface, const QXRemoteHost& host,
                                 PairingCompletion completion) override;
  void interfaceRemoteHostDeniedPairing(const void* interface, const QXRemoteHost& host) override;
  void interfaceRemoteHostCancelledPairing(const void* interface, const QXRemoteHost& host) override;
  void interfaceDidConnect(const void*) override {}
  void interfaceDidDisconnect(const void* interface) override;
  void interfaceDidStart(const void*) override {}

 protected:
  bool setUp();
  // Makes channel `number`; subclasses may make their own channel class.
  virtual std::shared_ptr<QXChannel> channelForNumberWithDriver(std::uint8_t number,
                                                                std::shared_ptr<QXChannelDriver> driver);

 private:
  // Every export call on the manager handle shares its lock; a cleared handle passes as null.
  template <typename Call>
  runtime::QXSorvikCoreResult managerCall(Call&& call) const {
    std::shared_lock guard(managerLock_);
    return runtime::QXSorvikCoreResult(call(serverManager_), {functions_.session.string_free});
  }
  runtime::QXSorvikCoreResult wrap(SorvikResult result) const;
  sorvik_runtime_handle* stateHandle(bool app);

  void serverManagerThread();
  void joinEventThread();
  void handleEvent(const sorvik_server_manager_event_t& event);
  void qrCodeGenerated(const sorvik_server_manager_event_t& event);
  void clientConnected(sorvik_conn_data_t* connData);
  void clientDisconnected();
  void pairRequest(const sorvik_server_manager_event_t& event);
  void incompatiblePeer(const sorvik_server_manager_event_t& event, bool application);
  void qualityUpdate(const sorvik_server_manager_event_t& event);
  void meteredThroughputRequest();
  void connectionTypeChanged(const sorvik_network_quality_lock_t* lock);

  void setupStaticSendersWithConnData(const sorvik_conn_data_t* connData);
  void hostDidConnect(const sorvik_conn_data_t* connData);
  void startRouterWithChannels(const sorvik_session_channels_t* channels);
  void startInputThread(const sorvik_conn_data_t* connData);
  std::int64_t transportTypeWithConnData(const sorvik_conn_data_t* connData);
  std::int64_t transportTypeOfLock(const sorvik_network_quality_lock_t* lock);
  void updateChannelsNetworkQuality(const sorvik_network_quality_lock_t* lock);
  void interfaceDidChange(std::int64_t newType);
  void hostDidDisconnectOnMainThread();
  void informDelegateOfPairingWithHostname(std::string name);
  void incompatibleFound(QXRemoteHost remote, std::int64_t code);

  static void inputRenderingThread(std::weak_ptr<QXHost> weakHost, QXServerManagerFunctions functions,
                                   std::shared_ptr<std::atomic<bool>> finished,
                                   sorvik_conn_data_ffi_input_receiver_t* receiver);

  const QXServerManagerFunctions functions_;
  const std::int64_t role_;

  // The manager handle: shared by each call on it, taken alone to stop and clear it.
  mutable sorvik_utils::sync::RwLock managerLock_;
  sorvik_server_manager_t* serverManager_ = nullptr;

  std::recursive_mutex hostLock_;
  sorvik_conn_data_t* connData_ = nullptr;

  std::atomic<bool> connected_{false};
  std::atomic<bool> stopped_{true};
  std::atomic<bool> systemIsSleeping_{false};
  std::atomic<std::int64_t> transportType_{QXHostTransportTypeDisconnected};
  std::atomic<std::int64_t> state_{0};
  // Joined before a restart and at the host's end.
  std::thread eventThread_;
  // Input threads of this host's sessions, joined once finished and at the host's end, so that
  // none outlives the host and the engine functions it was given.
  struct InputThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex inputThreadsLock_;
  std::vector<InputThread> inputThreads_;

  mutable std::mutex propertyLock_;
  std::weak_ptr<QXHostDelegate> delegate_;
  std::string qrPayloadString_;
  std::vector<std::uint8_t> qrPayload_;
  std::shared_ptr<QXSessionRuntimeRouter> router_;
  std::shared_ptr<platform::foundation::ProcessActivity> processInfoActivity_;
  std::vector<std::shared_ptr<QXChannel>> channels_;
};

}  // namespace framework::networking::connectivity
