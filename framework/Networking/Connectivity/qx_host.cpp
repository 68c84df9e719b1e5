/*
 * Runs the server side of the connection around one engine manager handle: setUp creates the
 * handle and the channels, start brings the manager online and gives it an event thread, and
 * disconnect stops and clears it. Between those steps, calls on the handle go through managerCall
 * or withServerManager, which share managerLock_. Engine results become QXSorvikCoreResult
 * objects; failures are mostly logged, and some methods raise a panic first. The closing callbacks
 * forward pairing events to a weakly held delegate, and propertyLock_ guards the properties that
 * other threads read and set.
 */
#include "framework/Networking/Connectivity/qx_host.h"

#include <source_location>
#include <chrono>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "framework/Foundation/qx_assertion_text.h"
#include "framework/Foundation/qx_sorvik_helpers.h"
#include "framework/Networking/Connectivity/API/qx_host_connectivity_switch.h"
#include "framework/Networking/Connectivity/internal/connectivity_log.h"
#include "framework/Networking/Connectivity/internal/core_panic.h"
#include "framework/Networking/Connectivity/qx_peer_to_peer_manager.h"
#include "framework/Networking/Connectivity/qx_socket_run_time.h"
#include "framework/Networking/Data/qx_names.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/notification_center.h"
#include "sorvik_utils/thread.h"

namespace framework::networking::connectivity {
namespace {

using namespace internal;
using platform::foundation::NotificationCenter;
using platform::foundation::QXError;
using runtime::QXSorvikCoreResult;

constexpr std::int32_t kStateTooNew = 5001;

// An assertion that logs and goes on.
void assertion_failure(std::string_view condition, std::string_view function, std::string_view message,
                       std::source_location where = std::source_location::current()) {
  // The default argument is evaluated at the call, so file and line are the caller's, not this
  // function's.
  log_error("{}", foundation::QXAssertionText(condition, function, foundation::QXSourceFileName(where.file_name()),
                                              static_cast<int>(where.line()), message));
}

}  // namespace

std::shared_ptr<QXHost> QXHost::initWithRole(std::int64_t role, const QXServerManagerFunctions& functions) {
  return initHost<QXHost>(role, functions);
}

QXHost::QXHost(Passkey, std::int64_t role, const QXServerManagerFunctions& functions)
    : functions_(functions), role_(role) {}

// The event thread is joined first, because it works with the session and manager released below.
// It holds a strong reference while it runs, so destruction begins only after it has let go or if
// it never started.
QXHost::~QXHost() {
  joinEventThread();
  // A host released before its disconnect still owes the engine its session and manager.
  if (connData_) QXSorvikCoreResult(functions_.conn_data_free(connData_), {functions_.session.string_free});
  if (serverManager_) QXSorvikCoreResult(functions_.stop(serverManager_), {functions_.session.string_free});
  // The manager is stopped, so every input receiver ends and its thread with it.
  std::lock_guard lock(inputThreadsLock_);
  for (auto& input : inputThreads_) {
    // The last reference can be dropped on an input thread that had just locked its weak pointer.
    // Joining itself would throw, so that thread is detached.
    if (input.thread.get_id() == std::this_thread::get_id()) {
      input.thread.detach();
    } else {
      input.thread.join();
    }
  }
}

// Runs from initHost after construction, because a subclass's overrides of the virtual methods
// called here would not be reached from the base constructor. The host has not been handed out
// yet, so router_ and channels_ are filled without a lock. On false, initHost drops the host.
bool QXHost::setUp() {
  state_ = 0;
  router_ = QXSessionRuntimeRouter::router(functions_.session);
  stopped_ = true;

  QXError error;
  sorvik_appinfo_t* appInfo = functions_.app_info(&error);
  if (!appInfo) {
    log_error("Failed to create appinfo: {}", error.description);
    return false;
  }
  if (role_ == 1) {
    sorvik_server_manager_t* manager = nullptr;
    const QXSorvikCoreResult result = sorvikManagerWithRole(1, appInfo, &manager);
    result.notifyIfPanic();
    if (result.isError()) {
      log_error("Failed to create server manager: {}", result.coreCode());
      // The caller of initWithRole sees null for every failure; the notification is what tells
      // listeners that this one was code 5001.
      if (result.coreCode() == kStateTooNew) {
        NotificationCenter::defaultCenter().postNotificationName(std::string(QXSorvikStateSyncCantDowngradeNotificationName));
      }
      return false;
    }
    std::unique_lock guard(managerLock_);
    serverManager_ = manager;
    log_info("Server: new server manager created");
  } else {
    // Only the server role hands the record over; nothing else takes it.
    functions_.app_info_free(appInfo);
  }

  // One driver is shared by all the channels, and channel n lands at index n - 1, as
  // channelForNumber expects.
  auto driver = std::make_shared<QXHostChannelDriver>();
  channels_.clear();
  for (std::uint8_t n = 1; n <= kChannelCount; ++n) channels_.push_back(channelForNumberWithDriver(n, driver));
  return true;
}

QXSorvikCoreResult QXHost::sorvikManagerWithRole(std::int64_t, sorvik_appinfo_t* appInfo,
                                                 sorvik_server_manager_t** outManager) {
  return QXSorvikCoreResult(functions_.manager_new(outManager, appInfo), {functions_.session.string_free});
}

std::shared_ptr<QXChannel> QXHost::channelForNumberWithDriver(std::uint8_t number,
                                                              std::shared_ptr<QXChannelDriver> driver) {
  return QXChannel::channelWithNumber(number, data::QXNameForChannelNumber(number), std::move(driver),
                                      functions_.session);
}

QXSorvikCoreResult QXHost::wrap(SorvikResult result) const {
  return QXSorvikCoreResult(result, {functions_.session.string_free});
}

// The answer can be out of date once the lock is released, so it does not protect a following
// call; managerCall and withServerManager read the handle under their own lock.
bool QXHost::hasServerManager() const {
  std::shared_lock guard(managerLock_);
  return serverManager_ != nullptr;
}

// Lifecycle ------------------------------------------------------------------------------------

void QXHost::start() {
  // stopped_ is set at creation and by disconnect, and cleared only after a successful start, so a
  // start that failed can be tried again.
  if (!stopped_) {
    log_warn("Already started QXHost, ignoring request");
    return;
  }
  if (role_ != 1) return;
  log_info("Server: QXHost::start()");
  // The manager is made in setUp, not here. After disconnect this call gets the null handle, so
  // start does not bring a disconnected host back online.
  const auto result = managerCall([&](sorvik_server_manager_t* manager) { return functions_.start(manager); });
  result.notifyIfPanic();
  if (result.isError()) {
    log_error("Failed to start ServerManager...: {}", result.coreCode());
    return;
  }
  stopped_ = false;
  log_info("Server: server manager online");
  // Assigning to a std::thread that is still joinable ends the program, so an earlier event thread
  // is cleared away first.
  joinEventThread();
  // The thread keeps the host until it has seen the stop, then hands its reference to the main
  // thread: the host then ends there, joining a thread that no longer touches it, and never ends
  // on the event thread while others still await its end.
  eventThread_ = std::thread([self = shared_from_this()]() mutable {
    self->serverManagerThread();
    platform::dispatch::main_queue()->post([host = std::move(self)] {});
  });
}

// Does nothing if no thread was started or it was joined already. A call from the event thread
// itself detaches, because a thread that joins itself gets an exception.
void QXHost::joinEventThread() {
  if (!eventThread_.joinable()) return;
  if (eventThread_.get_id() == std::this_thread::get_id()) {
    eventThread_.detach();
  } else {
    eventThread_.join();
  }
}

// Taking the lock alone waits for calls in progress on the manager and holds back new ones, which
// then find null. A second call returns at the first test. The event thread is not joined here; it
// ends by itself after the stop.
void QXHost::disconnect() {
  std::unique_lock guard(managerLock_);
  if (!serverManager_) return;
  stopped_ = true;
  wrap(functions_.stop(serverManager_));
  serverManager_ = nullptr;
}

// State handles -------------------------------------------------------------------------------

sorvik_runtime_handle* QXHost::stateHandle(bool app) {
  // The assertion only logs. Without a manager the call below still goes ahead with a null handle,
  // and its result decides.
  if (!hasServerManager()) {
    assertion_failure(
        "hasServerManager", app ? "appState" : "globalState",
        app ? "You must first create a server manager before attempting to retrieve its app state."
            : "You must first create a server manager before attempting to retrieve its global state.");
  }
  sorvik_runtime_handle* handle = nullptr;
  const auto result = managerCall([&](sorvik_server_manager_t* manager) {
    return (app ? functions_.get_app_state : functions_.get_global_state)(manager, &handle);
  });
  // A panic is raised before the ordinary error path, so a null return stands for a plain error.
  // On success the caller owns the handle and must release it with runtime_free, as
  // fullStateSyncReset does.
  result.raiseIfPanic();
  if (result.isError()) {
    if (app) {
      log_error("Failed to get app state");
    } else {
      log_error("Failed to get global state");
    }
    return nullptr;
  }
  return handle;
}

sorvik_runtime_handle* QXHost::globalState() { return stateHandle(false); }
sorvik_runtime_handle* QXHost::appState() { return stateHandle(true); }

bool QXHost::rebuildStateSync(const QXServerManagerFunctions& functions) {
  QXError error;
  sorvik_appinfo_t* appInfo = functions.app_info(&error);
  if (!appInfo) {
    log_error("Failed to create appinfo: {}", error.description);
    return false;
  }
  constexpr std::uint32_t kServerOrigin = 1;
  const QXSorvikCoreResult result(functions.global_state_rebuild(appInfo, kServerOrigin), {functions.session.string_free});
  // The rebuild only reads the record.
  functions.app_info_free(appInfo);
  // Raising only after the free keeps a panic from leaving the record behind.
  result.raiseIfPanic();
  if (result.isError()) {
    log_error("Failed to rebuilt: {}", result.message().value_or("(null)"));
    return false;
  }
  return true;
}

// Uses wrap rather than managerCall because the reset works on the state handle, not the
// manager's. The free comes before the panic check, so a raise cannot leave the handle behind.
void QXHost::fullStateSyncReset() {
  sorvik_runtime_handle* state = globalState();
  const auto result = wrap(functions_.statesync_reset(state, 1));
  // The handle is ours and only lent to the reset.
  if (state) wrap(functions_.runtime_free(state));
  result.raiseIfPanic();
  if (result.isError()) log_error("Failed to fully reset StateSync: {}", result.message().value_or("(null)"));
}

// Pairing and connectivity --------------------------------------------------------------------

void QXHost::processPairingUIResult(bool approved) {
  const auto result =
      managerCall([&](sorvik_server_manager_t* manager) { return functions_.approve_pairing(manager, approved); });
  if (result.isError()) {
    log_error("Error approving pairing ({}): {}", result.coreCode(), result.message().value_or("(null)"));
  }
}

std::optional<std::string> QXHost::getOurPeerInfo() {
  char* json = nullptr;
  const auto result =
      managerCall([&](sorvik_server_manager_t* manager) { return functions_.get_our_peer_json(manager, &json); });
  result.raiseIfPanic();
  if (result.isError()) return std::nullopt;
  // The text is copied before the engine's buffer is given back. Success without JSON yields an
  // empty string, which differs from the nullopt of a failure.
  std::string text = json ? std::string(json) : std::string();
  functions_.session.string_free(json);
  return text;
}

void QXHost::approvePeerJson(const std::string& json) {
  const auto result = managerCall(
      [&](sorvik_server_manager_t* manager) { return functions_.approve_peer_json(manager, json.c_str()); });
  result.raiseIfPanic();
  if (result.isError()) log_error("Failed to approve peer's json: {}", result.message().value_or("(null)"));
}

void QXHost::sleep() {
  // The flag pairs each sleep with one wake. setSystemIsSleeping changes the same flag without
  // touching connectivity, and the next sleep or wake goes by what it left.
  if (systemIsSleeping_) {
    log_warn("Unexpected call to `sleep` when system is already sleeping - ignoring.");
    return;
  }
  log_info("System is sleeping – disabling connectivity");
  systemIsSleeping_ = true;
  enableConnectivityWithEnabled(false);
}

void QXHost::wake() {
  if (!systemIsSleeping_) {
    log_warn("Unexpected call to `wake` when system is not sleeping - ignoring.");
    return;
  }
  systemIsSleeping_ = false;
  log_info("System woke up – enabling connectivity and P2P discovery shortly…");
  enableConnectivityWithEnabled(true);
}

void QXHost::toggleServerConnectivity() {
  // Off now, on again one second later from the main queue. The weak pointer lets the host end in
  // the meantime, and the delayed half then does nothing.
  enableConnectivityWithEnabled(false);
  platform::dispatch::main_queue()->postAfter(std::chrono::seconds(1), [weak = weak_from_this()] {
    if (auto host = weak.lock()) host->enableConnectivityWithEnabled(true);
  });
}

// The switch of the peer-to-peer layer, over this host's server manager: discovery is shut down
// before the manager stops listening and restarted as it listens again.
void QXHost::enableConnectivityWithEnabled(bool enabled) {
  ConnectivitySwitchEnvironment environment;
  // The weak capture lets the environment outlive the host, and the locked pointer keeps the host
  // alive during the call. An ended host and a cleared manager both give nullopt.
  environment.setConnectivityEnabled = [weak = weak_from_this()](bool on) -> std::optional<runtime::QXSorvikCoreResult> {
    const auto host = weak.lock();
    if (!host) return std::nullopt;
    return host->withServerManager(
        [&](sorvik_server_manager_t* manager) { return host->functions_.set_connectivity_enabled(manager, on); });
  };
  enableConnectivity(enabled, environment);
}

void QXHost::sorvikCoreManagerSetExternalSocketRuntimeAvailable(bool available, std::uint32_t connectionType) {
  if (stopped_) return;
  // An unknown connection type only changes the logged name; the number itself still goes to the
  // manager.
  std::string name = connectionType == SorvikSessionConnectionTypeP2PWiFi  ? "P2PWiFi"
                     : connectionType == SorvikSessionConnectionTypeP2PUSB ? "P2PUSB"
                                                                           : fmt::format("Unexpected P2P connection type:`{}`", connectionType);
  log_info("Informing the server manager that the socket runtime is {} on {}", available ? "available" : "unavailable",
           name);
  const auto result = managerCall([&](sorvik_server_manager_t* manager) {
    return functions_.external_socket_runtime_available(manager, available, connectionType);
  });
  result.raiseIfPanic();
  if (result.isSuccess()) {
    log_info("Socket runtime available `{}` command sent for {}", yes_no(available), name);
  } else {
    log_error("Failed to send socket runtime available `{}` command to client: (error code: {}),  {}", yes_no(available),
              result.coreCode(), result.message().value_or("(null)"));
  }
}

void QXHost::resetNetworkSecret() {
  managerCall([&](sorvik_server_manager_t* manager) { return functions_.reset_network_secret(manager); });
}

void QXHost::resetNetworkPrefs() {
  managerCall([&](sorvik_server_manager_t* manager) { return functions_.reset_network_prefs(manager); });
}

// Accessors -----------------------------------------------------------------------------------

std::shared_ptr<QXChannel> QXHost::channelForNumber(std::uint8_t number) const {
  // Zero has to be turned away before the index is formed, as number - 1 would be -1. Numbers 1 to
  // 10 map to indexes 0 to 9.
  if (number == 0) {
    log_error("Channel zero is reserved");
    return nullptr;
  }
  if (number > kChannelCount) {
    log_error("Channel number {} doesn't exist", number);
    return nullptr;
  }
  return channels_[number - 1];
}

std::vector<std::shared_ptr<QXChannel>> QXHost::channels() const { return channels_; }

// Returns a strong reference, or null once the delegate has gone. The lock is released before the
// caller uses it, so a delegate may call these accessors from its callbacks without blocking on
// this non-recursive mutex.
std::shared_ptr<QXHostDelegate> QXHost::delegate() const {
  std::scoped_lock guard(propertyLock_);
  return delegate_.lock();
}
void QXHost::setDelegate(std::weak_ptr<QXHostDelegate> delegate) {
  std::scoped_lock guard(propertyLock_);
  delegate_ = std::move(delegate);
}
std::string QXHost::qrPayloadString() const {
  std::scoped_lock guard(propertyLock_);
  return qrPayloadString_;
}
void QXHost::setQrPayloadString(std::string text) {
  std::scoped_lock guard(propertyLock_);
  qrPayloadString_ = std::move(text);
}
std::vector<std::uint8_t> QXHost::qrPayload() const {
  std::scoped_lock guard(propertyLock_);
  return qrPayload_;
}
void QXHost::setQrPayload(std::vector<std::uint8_t> modules) {
  std::scoped_lock guard(propertyLock_);
  qrPayload_ = std::move(modules);
}
std::shared_ptr<QXSessionRuntimeRouter> QXHost::router() const {
  std::scoped_lock guard(propertyLock_);
  return router_;
}
void QXHost::setRouter(std::shared_ptr<QXSessionRuntimeRouter> router) {
  std::scoped_lock guard(propertyLock_);
  router_ = std::move(router);
}
std::shared_ptr<platform::foundation::ProcessActivity> QXHost::processInfoActivity() const {
  std::scoped_lock guard(propertyLock_);
  return processInfoActivity_;
}

std::string QXHost::transportTypeDescription(std::int64_t type) {
  switch (type) {
    case QXHostTransportTypeDisconnected: return "Disconnected";
    case QXHostTransportTypeWiFi: return "WiFi";
    case QXHostTransportTypeWired: return "Wired";
    case QXHostTransportTypePeerToPeerWiFi: return "Peer-to-Peer WiFi";
    case QXHostTransportTypeP2PUSB: return "P2P USB";
    default: return "Unknown transport type";
  }
}

// Legacy interface ----------------------------------------------------------------------------

namespace {
// Logs and lets the caller go on, even off the main thread. The logged line is the one below, so
// the function name is what tells which callback was hit.
void expect_main_thread(const char* function) {
  if (!platform::dispatch::main_queue()->isMainThread()) {
    assertion_failure("[NSThread isMainThread]", function, "expected on mainThread");
  }
}
}  // namespace

void QXHost::interfaceDidValidateRemoteHost(const void*, const QXRemoteHost& host) {
  if (auto delegate = this->delegate()) delegate->hostWillConnectToRemoteHost(*this, host);
}

void QXHost::interfaceDidFailToValidateRemoteHost(const void*, const QXRemoteHost& host, const QXError& error) {
  if (auto delegate = this->delegate()) delegate->hostDidFailToValidateRemoteHost(*this, host, error);
}

void QXHost::interfacePairToRemoteHost(const void*, const QXRemoteHost& host, PairingCompletion completion) {
  expect_main_thread("interfacePairToRemoteHost");
  auto delegate = this->delegate();
  // The completion needs an answer: with no delegate, or one that returns false, pairing is
  // refused here. A delegate that returns true takes over the answer; one that returns false must
  // not have called it, or it would run twice.
  if (!delegate || !delegate->hostPairToRemoteHost(*this, host, completion)) completion(false);
}

void QXHost::interfaceRemoteHostDeniedPairing(const void* interface, const QXRemoteHost& host) {
  expect_main_thread("interfaceRemoteHostDeniedPairing");
  // The interface is passed on here, while the other forwarding callbacks leave it out.
  if (auto delegate = this->delegate()) delegate->hostRemoteHostDeniedPairing(*this, host, interface);
}

void QXHost::interfaceRemoteHostCancelledPairing(const void*, const QXRemoteHost& host) {
  expect_main_thread("interfaceRemoteHostCancelledPairing");
  if (auto delegate = this->delegate()) delegate->hostRemoteHostCancelledPairing(*this, host);
}

}  // namespace framework::networking::connectivity
