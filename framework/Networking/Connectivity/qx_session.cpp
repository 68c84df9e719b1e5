/*
 * Takes a session from its zero state to established on a bootstrap thread, or to cancelled from
 * any thread, and posts notices to the delegate on the main queue. propertyLock_ guards the plain
 * fields and is released before the delegate or a hook is called. closedLock_ is the outer lock:
 * cancel and the end of runBootstrap hold it while they take the other locks, so it must not be
 * taken with one of those held. Code that reaches the delegate goes through weak_from_this, so it
 * stays silent unless a shared_ptr owns the session.
 */
#include "framework/Networking/Connectivity/qx_session.h"

#include <fmt/format.h>

#include "framework/Foundation/qx_device.h"
#include "framework/Foundation/qx_net_service.h"
#include "framework/Networking/Data/qx_names.h"
#include "sorvik_utils/thread.h"

namespace framework::networking::connectivity {

using foundation::QXLogLevel;
using platform::foundation::PlistDictionary;
using platform::foundation::QXError;
using Session = QXSessionDelegate::Session;

QXSession::QXSession(std::int64_t role, QXSessionOptions options)
    : role_(role),
      mainQueue_(options.mainQueue ? std::move(options.mainQueue) : platform::dispatch::main_queue()),
      log_(std::move(options.log)) {}

// The subclass part is already destroyed here, so cancel reaches the base's empty closeSockets; a
// subclass with sockets closes them in its own destructor.
QXSession::~QXSession() {
  cancel();
  // The bootstrap thread may hold the last reference: it cannot wait for itself.
  std::lock_guard guard(bootstrapLock_);
  // Left joinable, the jthread member would join itself on destruction and end the process. On
  // other threads that join is wanted, and it comes before the other members go because the thread
  // is declared last.
  if (bootstrapThread_.joinable() && bootstrapThread_.get_id() == std::this_thread::get_id()) {
    bootstrapThread_.detach();
  }
}

QXError QXSession::errorWithCode(std::int64_t code, std::string message) {
  return QXError{std::string(QXSessionErrorDomain), code, std::move(message)};
}

// Starts from a copy of the bundle's dictionary, so the keys set here replace bundle keys of the
// same name. A missing host name or platform string leaves its key out rather than storing an
// empty value.
PlistDictionary QXSession::makeSessionInfo(const platform::foundation::Bundle* bundle,
                                           const std::optional<std::string>& hostName,
                                           const std::optional<std::string>& platformString,
                                           const foundation::QXLogWriter& log) {
  PlistDictionary info;
  if (bundle != nullptr) {
    info = bundle->infoDictionary();
  } else {
    log.write(QXLogLevel::Error, "infoDictionary is nil. weird unless is a test binary");
  }
  info[std::string(QXConnectivityVersionKey)] = QXConnectivityVersion;
  // The date and time are those at which this source file was compiled, so a build that doesn't
  // recompile it keeps the old ones.
  info[std::string(QXBinaryDateKey)] = std::string(__DATE__);
  info[std::string(QXBinaryTimeKey)] = std::string(__TIME__);
  if (hostName) info[std::string(QXHostNameKey)] = *hostName;
  if (platformString) info[std::string(foundation::QXDevicePlatformStringKey)] = *platformString;
  return info;
}

const PlistDictionary& QXSession::sessionInfo() {
  // A function-local static is built once even when threads race to the first call; a host name
  // that changes later is not picked up.
  static const PlistDictionary info =
      makeSessionInfo(platform::foundation::Bundle::mainBundle(), foundation::QXHostName(),
                      foundation::QXDevice::sharedDevice().platformString(), foundation::QXLogWriter());
  return info;
}

bool QXSession::begin() {
  // Test and set share one lock, so of two threads calling at once exactly one gets true.
  std::lock_guard guard(propertyLock_);
  if (begun_) {
    log_.write(QXLogLevel::Error, "Session is already begun");
    return false;
  }
  begun_ = true;
  return true;
}

// The order matters: the flag is set first so the bootstrap thread sees it, then the thread is
// asked to stop, and only then are the sockets closed. If runBootstrap is in its last step,
// closedLock_ makes this wait and then close what that step started. A second call runs
// closeSockets again, so overrides must allow that.
void QXSession::cancel() {
  std::lock_guard closed(closedLock_);
  bool announce = false;
  {
    std::lock_guard guard(propertyLock_);
    cancelled_ = true;
    announce = !cancellationAnnounced_;
    cancellationAnnounced_ = true;
  }
  {
    std::lock_guard guard(bootstrapLock_);
    // This only asks; it does not join, and it does nothing when no thread was started.
    bootstrapThread_.request_stop();
  }
  closeSockets();
  setState(QXSessionCancelledState);
  // A session that is going away has no one left to announce.
  if (auto self = weak_from_this().lock(); self && announce) {
    mainQueue_->post([self] {
      if (auto delegate = self->delegate()) delegate->sessionWasCancelled(self);
    });
  }
}

// States must rise, except that cancelled (3) can be entered from anywhere: 2 to 1 is refused, 4
// to 3 is allowed. Going from 3 to 4 also passes this test, so it is runBootstrap's check under
// closedLock_ that keeps a cancelled session from being established.
void QXSession::setState(std::int64_t state) {
  {
    std::lock_guard guard(propertyLock_);
    if (state == state_) return;
    if (state <= state_ && state != QXSessionCancelledState) {
      const std::string message = fmt::format("going from {} to {}, invalid progress",
                                              data::QXStringFromSessionState(static_cast<std::uint64_t>(state_)),
                                              data::QXStringFromSessionState(static_cast<std::uint64_t>(state)));
      log_.assertion("state > _state || state == QXSessionCancelledState", message);
      return;
    }
    state_ = state;
  }
  // The delegate is called after the lock is dropped, because a delegate that reads state() would
  // otherwise block on the same mutex.
  if (auto self = weak_from_this().lock()) {
    if (auto delegate = self->delegate()) delegate->sessionStateDidChange(self, state);
  }
}

std::int64_t QXSession::state() const {
  std::lock_guard guard(propertyLock_);
  return state_;
}

void QXSession::detachBootstapThread() {
  std::lock_guard guard(bootstrapLock_);
  // The handle stays joinable after the thread function has returned, so a finished bootstrap also
  // blocks a second start.
  if (bootstrapThread_.joinable()) {
    log_.write(QXLogLevel::Error, "_bootstrapThread was already started!");
    return;
  }
  // The weak capture lets a session be dropped before its thread runs. Once locked, self keeps the
  // session alive for the whole bootstrap.
  bootstrapThread_ = std::jthread([weak = weak_from_this()](std::stop_token stop) {
    auto self = weak.lock();
    if (!self) return;
    const bool result = self->runBootstrap(stop);
    Completion completion;
    {
      std::lock_guard props(self->propertyLock_);
      // Read after the bootstrap, so a block set while it was running still counts. The posted
      // task holds only this copy and can run after the session is gone.
      completion = self->completion_;
    }
    if (completion) self->mainQueue_->post([completion, result] { completion(result); });
  });
}

bool QXSession::runBootstrap(const std::stop_token& stop) {
  sorvik_utils::thread::set_current_name(className());
  // A session cancelled before its thread began is as cancelled as one stopped on the way.
  if (stop.stop_requested() || isCancelled()) return false;
  setRemoteHost(QXRemoteHost{});
  // Under the cancel lock, so that a cancel cannot slip between the check and the move.
  std::lock_guard closed(closedLock_);
  if (stop.stop_requested() || isCancelled()) return false;
  // Both this hook and the state notice run with closedLock_ held, so neither may call cancel on
  // this thread.
  superSocketWillStart();
  setState(QXSessionEstablishedState);
  return true;
}

void QXSession::watchdogThreadMain() {
  if (mainQueue_->isMainThread()) log_.assertion("![NSThread isMainThread]", "Shouldn't be on main");
  sorvik_utils::thread::set_current_name("Session Wait Watchdog");
  log_.write(QXLogLevel::Info, "Waiting for possible session exit...");
  log_.write(QXLogLevel::Info, "Finished waiting for session to exit");
}

// The task holds the session strongly and looks the delegate up when it runs, so a delegate set in
// the meantime gets the notice, and with none it is dropped.
void QXSession::notify(DelegateCall call) {
  auto self = weak_from_this().lock();
  if (!self) return;
  mainQueue_->post([self, call = std::move(call)] {
    if (auto delegate = self->delegate()) call(*delegate, self);
  });
}

void QXSession::willConnect() {
  notify([](QXSessionDelegate& d, const Session& s) { d.sessionWillConnect(s); });
}
void QXSession::didConnect() {
  notify([](QXSessionDelegate& d, const Session& s) { d.sessionDidConnect(s); });
}
void QXSession::didFailToConnect(const QXError& error) {
  notify([error](QXSessionDelegate& d, const Session& s) { d.sessionDidFailToConnect(s, error); });
}
void QXSession::willValidateRemoteHost() {
  notify([](QXSessionDelegate& d, const Session& s) { d.sessionWillValidateRemoteHost(s); });
}
void QXSession::didValidateVersion() {
  // The remote host is read when the notice runs, not when it was posted.
  notify([](QXSessionDelegate& d, const Session& s) { d.sessionDidValidateRemoteHost(s, s->remoteHost()); });
}
void QXSession::didFailToValidateRemoteHost(const QXError& error) {
  notify([error](QXSessionDelegate& d, const Session& s) {
    d.sessionDidFailToValidateRemoteHost(s, s->remoteHost(), error);
  });
}
void QXSession::willPair() {
  notify([](QXSessionDelegate& d, const Session& s) { d.sessionWillPair(s); });
}
void QXSession::didPair() {
  notify([](QXSessionDelegate& d, const Session& s) { d.sessionDidPair(s); });
}
void QXSession::didFailToPair(const QXError& error) {
  notify([error](QXSessionDelegate& d, const Session& s) { d.sessionDidFailToPair(s, error); });
}
void QXSession::willSetup() {
  notify([](QXSessionDelegate& d, const Session& s) { d.sessionWillSetup(s); });
}
void QXSession::didSetup() {
  notify([](QXSessionDelegate& d, const Session& s) { d.sessionDidSetup(s); });
}
void QXSession::didFailToSetup(const QXError& error) {
  notify([error](QXSessionDelegate& d, const Session& s) { d.sessionDidFailToSetup(s, error); });
}

// Returns a strong reference so the delegate lives through the caller's use of it, or null once it
// is gone.
std::shared_ptr<QXSessionDelegate> QXSession::delegate() const {
  std::lock_guard guard(propertyLock_);
  return delegate_.lock();
}
void QXSession::setDelegate(std::weak_ptr<QXSessionDelegate> delegate) {
  std::lock_guard guard(propertyLock_);
  delegate_ = std::move(delegate);
}
QXRemoteHost QXSession::remoteHost() const {
  std::lock_guard guard(propertyLock_);
  return remoteHost_;
}
void QXSession::setRemoteHost(QXRemoteHost host) {
  std::lock_guard guard(propertyLock_);
  remoteHost_ = std::move(host);
}
std::shared_ptr<QXSessionRuntimeRouter> QXSession::router() const {
  std::lock_guard guard(propertyLock_);
  return router_;
}
void QXSession::setRouter(std::shared_ptr<QXSessionRuntimeRouter> router) {
  std::lock_guard guard(propertyLock_);
  router_ = std::move(router);
}
void QXSession::setCompletionBlock(Completion completion) {
  std::lock_guard guard(propertyLock_);
  completion_ = std::move(completion);
}
bool QXSession::isCancelled() const {
  std::lock_guard guard(propertyLock_);
  return cancelled_;
}
bool QXSession::isIdle() const {
  std::lock_guard guard(propertyLock_);
  return idle_;
}
void QXSession::setIdle(bool idle) {
  std::lock_guard guard(propertyLock_);
  idle_ = idle;
}
bool QXSession::isPairing() const {
  std::lock_guard guard(propertyLock_);
  return pairing_;
}
void QXSession::setPairing(bool pairing) {
  std::lock_guard guard(propertyLock_);
  pairing_ = pairing;
}

}  // namespace framework::networking::connectivity
