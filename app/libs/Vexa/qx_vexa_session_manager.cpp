/*
 * Drives the virtual display from three kinds of events: a tablet's init, host connect and
 * disconnect notices, and program termination. create() builds the manager and start() then wires
 * it up, because the handlers need weak references to a finished shared object. Enables and
 * disables go through the session, whose state changes come back to vexaSessionDidChangeState(),
 * which posts the streamable flag to the main queue and passes the state on to setState() and the
 * delegate. BoundFlags holds the two values bound to the node's properties. The lock guards just
 * the session pointer; state and flags are atomics, and initAwaitsConnection_ belongs to the main
 * thread.
 */
#include "app/libs/Vexa/qx_vexa_session_manager.h"

#include <fmt/format.h>

#include <utility>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_vexa_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_workspace_system.h"
#include "app/libs/RuntimeSystem_v2/Global/qx_key_value_observable.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "app/libs/Vexa/VirtualDisplay/vx_user_defaults.h"
#include "framework/Networking/Connectivity/qx_host.h"

namespace app::vexa {
namespace {

using framework::foundation::QXLogLevel;
using framework::runtime::QXCoreValue;

constexpr const char* kDevicePluggedKey = "devicePlugged";
constexpr const char* kDisplayStreamableKey = "displayStreamable";
constexpr const char* kTestModeKey = "testMode";

// Visits whichever alternative the value holds. A number is true when it differs from zero, so 2
// and 0.5 give true and 0 gives false; an alternative that is not arithmetic, such as text, gives
// false instead of failing.
bool truthOf(const QXCoreValue& value) {
  return std::visit(
      [](const auto& v) -> bool {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_arithmetic_v<V>) {
          return v != 0;
        } else {
          return false;
        }
      },
      value);
}

}  // namespace

// The manager's two bound flags, as the node's bindings see them; written from any thread.
class QXVexaSessionManager::BoundFlags final : public app::runtime_system::QXKeyValueObject {
 public:
  BoundFlags() : QXKeyValueObject("QXVexaSessionManager") {
    for (const char* key : {kDevicePluggedKey, kDisplayStreamableKey}) {
      // The key is compared as text, since comparing two const char* would compare addresses. The
      // accessors capture the member that flag refers to, not the loop's local name, so they stay
      // valid for as long as this object lives.
      auto& flag = key == std::string_view(kDevicePluggedKey) ? devicePlugged_ : displayStreamable_;
      declareProperty(
          key, [&flag] { return std::optional<QXCoreValue>(flag.load()); },
          [&flag](const QXCoreValue& value) { flag.store(truthOf(value)); });
    }
  }
  bool devicePlugged() const { return devicePlugged_.load(); }
  bool displayStreamable() const { return displayStreamable_.load(); }
  // Writes through the declared property instead of storing into the atomic, so that the change
  // takes the key-value path the node is bound to. A bare store would change the flag without that
  // path being run.
  void set(const char* key, bool value) { setValueForKey(QXCoreValue(value), key); }

 private:
  std::atomic<bool> devicePlugged_ = false;
  std::atomic<bool> displayStreamable_ = false;
};

// Two steps are needed because weak_from_this() and shared_from_this(), which start() uses, have
// no owner to refer to until make_shared has returned. The Passkey leaves this function as the
// intended way to make a manager.
std::shared_ptr<QXVexaSessionManager> QXVexaSessionManager::create(std::weak_ptr<QXVexaSesssionManagerDelegate> delegate,
                                                                   const std::shared_ptr<QXVexaService>& vexaService,
                                                                   QXVexaSessionManagerEnvironment environment) {
  auto manager = std::make_shared<QXVexaSessionManager>(Passkey{}, std::move(delegate), vexaService,
                                                        std::move(environment));
  manager->start();
  return manager;
}

// log_ is initialised from environment_, so environment_ has to stay declared before log_ in the
// class: members are initialised in declaration order, whatever the order of this list.
QXVexaSessionManager::QXVexaSessionManager(Passkey, std::weak_ptr<QXVexaSesssionManagerDelegate> delegate,
                                           const std::shared_ptr<QXVexaService>& vexaService,
                                           QXVexaSessionManagerEnvironment environment)
    : delegate_(std::move(delegate)),
      vexaService_(vexaService),
      environment_(std::move(environment)),
      log_(environment_.session.log),
      flags_(std::make_shared<BoundFlags>()) {
  // The code below dereferences session.registry and session.mainQueue and calls
  // session.isConnected without a check, so they have to be set once this line is done.
  environment_.session = QXVexaSessionProgramEnvironment(std::move(environment_.session));
  // A collaborator the caller supplied is kept, and just the absent ones get the program-wide
  // default. That lets tests run on their own defaults, notification center and node.
  if (!environment_.defaults) environment_.defaults = platform::foundation::standardUserDefaults();
  if (environment_.notificationCenter == nullptr) {
    environment_.notificationCenter = &platform::foundation::NotificationCenter::defaultCenter();
  }
  if (!environment_.vexaNode) environment_.vexaNode = app::runtime_system::TRGlobal::globalSystem().vexa();
  if (!environment_.enableVexaSettings) {
    // The workspace is looked up when the callback runs, not when the manager is made, so one that
    // appears later is still found. With no workspace the call does nothing.
    environment_.enableVexaSettings = [] {
      if (const auto& workspace = app::runtime_system::TRGlobal::globalSystem().workspace()) {
        workspace->setVexaSettingsEnabled(true);
      }
    };
  }
}

void QXVexaSessionManager::start() {
  // The callbacks registered below hold this weak reference, so neither the service nor the
  // notification center keeps the manager alive, and a call that arrives after its end does
  // nothing.
  std::weak_ptr<QXVexaSessionManager> weak = weak_from_this();
  if (auto service = vexaService_.lock()) {
    service->setDidInitHandler([weak] {
      if (auto self = weak.lock()) self->initHandler();
    });
  }
  if (const auto& node = environment_.vexaNode) {
    node->bindKeypath(kDevicePluggedKey, flags_, kDevicePluggedKey);
    node->bindKeypath(kDisplayStreamableKey, flags_, kDisplayStreamableKey);
    node->addObserver(shared_from_this(), kTestModeKey);
  }
  // Set after the bindings are in place, so that the true reaches the node. Set earlier, it could
  // be replaced by the node's own value when the binding copies that into the flag.
  flags_->set(kDevicePluggedKey, true);
  auto& center = *environment_.notificationCenter;
  const auto observe = [&](std::string_view name, void (QXVexaSessionManager::*handler)()) {
    // The registrations are kept in a member because the destructor ends them by clearing it. The
    // handler is a member function pointer, called on the manager for as long as the weak
    // reference can be locked.
    registrations_.push_back(center.addObserver(weak, std::string(name), [weak, handler](const auto&) {
      if (auto self = weak.lock()) ((*self).*handler)();
    }));
  };
  observe(kQXApplicationWillTerminateNotification, &QXVexaSessionManager::applicationWillTerminate);
  observe(framework::networking::connectivity::QXHostDidConnectNotification, &QXVexaSessionManager::hostDidConnect);
  observe(framework::networking::connectivity::QXHostDidDisconnectNotification,
          &QXVexaSessionManager::hostDidDisconnect);
  // state_ starts as RequiresSetup, so this is a real change and the delegate's first notice is
  // Ready.
  setState(QXVexaSessionState::Ready);
  // The session is made before the lock is taken. The mutex is not recursive, so a callback that
  // read session() during creation would deadlock if the lock were already held.
  auto session = QXVexaSession::create(weak, environment_.session.registry->currentDisplay(), vexaService_.lock(),
                                       environment_.session);
  std::lock_guard held(lock_);
  session_ = std::move(session);
}

QXVexaSessionManager::~QXVexaSessionManager() {
  // The node's bindings were given flags_ itself, so both are taken off before the manager lets go
  // of its reference.
  if (const auto& node = environment_.vexaNode) {
    node->unbindObject(flags_, kDevicePluggedKey);
    node->unbindObject(flags_, kDisplayStreamableKey);
  }
  registrations_.clear();
}

// Hands out a shared copy, so a caller can finish its work on the session even if termination
// resets session_ in the meantime. Null before start() has finished and after termination, so
// callers check it.
std::shared_ptr<QXVexaSession> QXVexaSessionManager::session() const {
  std::lock_guard held(lock_);
  return session_;
}

bool QXVexaSessionManager::devicePlugged() const { return flags_->devicePlugged(); }
bool QXVexaSessionManager::displayStreamable() const { return flags_->displayStreamable(); }

void QXVexaSessionManager::setState(QXVexaSessionState state) {
  // exchange() returns the previous state in one atomic step, so of two threads that set the same
  // new state only one tells the delegate. Setting Ready over Ready is silent. The delegate runs
  // on the calling thread with no lock held.
  if (state_.exchange(state) == state) return;
  if (auto delegate = delegate_.lock()) delegate->vexaStateDidChange(state);
}

void QXVexaSessionManager::initHandler() {
  const auto session = this->session();
  // The mode is read afresh at each init, so a Mirror written by the fallback, or a changed
  // setting, takes effect at the next init without a restart.
  const VXDisplayMode mode = displayMode(*environment_.defaults, log_);
  log_.write(QXLogLevel::Info,
             fmt::format("Vexa init handler called. Session: {}, displayMode: {}",
                         session ? fmt::format("{}", static_cast<const void*>(session.get())) : "(null)",
                         mode == VXDisplayMode::Mirror ? "Mirror (1)" : "Extend (0)"));
  // Each init replaces the one before it. Clearing the wait before the early returns means that an
  // init in Mirror mode also cancels an earlier Extend init that was still waiting for the
  // connection.
  initAwaitsConnection_ = false;
  if (mode == VXDisplayMode::Mirror) {
    log_.write(QXLogLevel::Info, "Display mode is Mirror, staying in mirror mode (not enabling virtual display)");
    return;
  }
  if (!session) return;
  log_.write(QXLogLevel::Info, "Enabling display because displayMode is Extend");
  // The router delivers the tablet's first messages just before the host marks itself connected:
  // refused here, the enable would count as a failed Extend and fall back to Mirror.
  if (!environment_.session.isConnected()) {
    log_.write(QXLogLevel::Info, "The host is not connected yet: enabling the display once it is");
    initAwaitsConnection_ = true;
    return;
  }
  enableForInit(session);
}

// Shared by the init handler and the connect notice, so that both get the same fallback. A
// successful enable needs nothing more here; a failed one logs, then schedules the switch to
// Mirror.
void QXVexaSessionManager::enableForInit(const std::shared_ptr<QXVexaSession>& session) {
  std::weak_ptr<QXVexaSessionManager> weak = weak_from_this();
  session->enableDisplay([weak](bool enabled) {
    if (enabled) return;
    auto self = weak.lock();
    if (!self) return;
    self->log_.write(QXLogLevel::Info, "Failed to enable extend mode on init, will fallback to mirror mode after showing error");
    // The completion may come on a task thread; the fallback is the main queue's.
    self->environment_.session.mainQueue->postAfter(kQXVexaMirrorFallbackDelay, [weak] {
      auto manager = weak.lock();
      if (!manager) return;
      manager->log_.write(QXLogLevel::Info, "Falling back to mirror mode after error display");
      // The mode is stored before the display is disabled, so an init that follows reads Mirror
      // and stays there until the setting is changed back.
      setDisplayMode(*manager->environment_.defaults, static_cast<std::int64_t>(VXDisplayMode::Mirror), manager->log_);
      manager->environment_.defaults->synchronize();
      // The session is fetched again because termination may have dropped it during the delay. The
      // log writer is copied into the completion, which therefore needs no living manager.
      if (auto current = manager->session()) {
        const framework::foundation::QXLogWriter log = manager->log_;
        current->disableDisplay([log](bool succeeded) {
          log.write(QXLogLevel::Info, fmt::format("Fallback to mirror mode {}", succeeded ? "succeeded" : "failed"));
        });
      }
    });
  });
}

void QXVexaSessionManager::vexaSessionDidChangeState(QXVexaSession&, QXVexaSessionState state) {
  // The state changes on task threads; the bound flag and the settings are written on the main
  // queue, where the binding copies the node's value into the flag: written from a task thread
  // during such a copy, the new value was overwritten and lost. Posted before the state is
  // published, so whoever sees the new state and drains the main queue sees the flag too.
  const bool streamable = state == QXVexaSessionState::Enabled;
  std::weak_ptr<QXVexaSessionManager> weak = weak_from_this();
  environment_.session.mainQueue->post([weak, streamable] {
    auto self = weak.lock();
    if (!self) return;
    // Leaving Enabled clears the flag, but the settings are only switched on from here, never off.
    self->flags_->set(kDisplayStreamableKey, streamable);
    if (streamable && self->environment_.enableVexaSettings) self->environment_.enableVexaSettings();
  });
  // Three session states pass through unchanged. The others, RequiresSetup included, become Ready,
  // so at the manager RequiresSetup is just the initial value and the result of switching test
  // mode off.
  switch (state) {
    case QXVexaSessionState::Configuring:
    case QXVexaSessionState::Enabled:
    case QXVexaSessionState::Error: setState(state); break;
    default: setState(QXVexaSessionState::Ready); break;
  }
}

void QXVexaSessionManager::systemDidChangeKeypath(app::runtime_system::QXCoreStateSystem& system,
                                                  const std::string& keypath) {
  // The node is matched by identity and the key by text, so a change elsewhere in the tree is
  // ignored. Test mode sets only the manager's state: no display is made, and displayStreamable
  // stays as it was.
  if (&system != environment_.vexaNode.get() || keypath != kTestModeKey) return;
  setState(environment_.vexaNode->testMode() ? QXVexaSessionState::Enabled : QXVexaSessionState::RequiresSetup);
}

// Only an init that waited for the connection enables here: one whose handler found the host
// connected has enabled already, and one still queued behind this notice enables when it runs.
// Enabling for both would make the display twice at one arrival.
void QXVexaSessionManager::hostDidConnect() {
  // Reads and clears the wait in one step, so a second connect notice without a new init does
  // nothing.
  if (!std::exchange(initAwaitsConnection_, false)) return;
  if (auto session = this->session()) enableForInit(session);
}

void QXVexaSessionManager::hostDidDisconnect() {
  // The waiting init belonged to the connection that just ended; left set, it would enable the
  // display at the next connect, before that connection's own init.
  initAwaitsConnection_ = false;
  if (auto session = this->session()) session->disableDisplayAfterDelay(kQXVexaDisconnectDisableDelay, nullptr);
}

void QXVexaSessionManager::applicationWillTerminate() {
  auto& registry = *environment_.session.registry;
  const auto display = registry.currentDisplay();
  // A display that exists but is not (yet) listed as a screen is removed too: none outlives the program.
  if (!display || !display->hasVirtualDisplay()) return;
  {
    // The session is dropped first, so a handler that still runs finds none and does nothing. The
    // lock ends with this block and is not held during the removal, which asks the registry
    // directly instead of queueing a session task.
    std::lock_guard held(lock_);
    session_.reset();
  }
  const VXResult result = registry.disableDisplay();
  if (!result.isSuccess()) {
    log_.write(QXLogLevel::Error, "Error disabling display in applicationWillTerminate: " + result.localizedError());
  }
}

// The answer is either true without an error or false with code 2 in the enable failure domain; a
// missing session and a refused or failed enable look the same to the caller. An empty completion
// is allowed. Without a session the answer comes before this returns.
void QXVexaSessionManager::reconfigureVirtualDisplayForRetina(bool retina, Reconfigured completion) {
  const auto session = this->session();
  if (!session) {
    if (completion) completion(false, platform::foundation::QXError{std::string(kQXEnableDisplayFailureDomain), 2, ""});
    return;
  }
  session->enableDisplayWithRetinaEnabled(retina, [completion = std::move(completion)](bool enabled) {
    if (!completion) return;
    if (enabled) completion(true, std::nullopt);
    else completion(false, platform::foundation::QXError{std::string(kQXEnableDisplayFailureDomain), 2, ""});
  });
}

}  // namespace app::vexa
