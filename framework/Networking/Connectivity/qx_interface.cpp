/*
 * Holds the candidate sessions of one interface, promotes one to active and relays what sessions
 * report to a delegate. A session enters through addSession, which needs the interface enabled,
 * and then calls back through the session delegate methods. The first to succeed becomes active
 * and the others are cancelled. sessionsLock_ guards the list, the active session and its
 * observer, while propertyLock_ guards the enabled flag, the connection state and the delegate.
 * State changes, disconnects and pairing calls are posted to the main queue; start, connect and
 * validation calls are made directly on the calling thread.
 */
#include "framework/Networking/Connectivity/qx_interface.h"

#include <fmt/format.h>

#include <algorithm>

namespace framework::networking::connectivity {

using foundation::QXLogLevel;
using platform::foundation::QXError;

namespace {
// Compares ownership instead of locking both pointers, so two expired sessions still count as
// different. Two empty pointers count as the same, which is how a repeated state without a session
// is recognised.
bool same_owner(const std::weak_ptr<QXSession>& a, const std::weak_ptr<QXSession>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}
}  // namespace

QXInterface::QXInterface(QXInterfaceOptions options, std::string className)
    : className_(std::move(className)),
      mainQueue_(options.mainQueue ? std::move(options.mainQueue) : platform::dispatch::main_queue()),
      log_(std::move(options.log)) {}

QXInterface::~QXInterface() {
  // An interface that is still enabled cancels its remaining sessions here; for one already
  // disabled the call below returns at once.
  log_.write(QXLogLevel::Info, className_);
  disable();
}

bool QXInterface::addSession(const std::shared_ptr<QXSession>& session) {
  if (!isEnabled()) {
    log_.write(QXLogLevel::Error, fmt::format("Trying to add a session ({}) to a disabled interface",
                                              session ? session->className() : "(null)"));
    // A refused session is cancelled as well, so the caller does not have to stop it.
    if (session) session->cancel();
    return false;
  }
  if (!session) {
    log_.write(QXLogLevel::Error, "session is nil");
    return false;
  }
  // A session that fails to begin gets no delegate and never enters the list.
  if (!session->begin()) {
    log_.write(QXLogLevel::Error, "Failed to start server session");
    return false;
  }
  session->setDelegate(weak_from_this());
  std::lock_guard guard(sessionsLock_);
  sessions_.push_back(session);
  return true;
}

void QXInterface::removeSession(const std::shared_ptr<QXSession>& session, bool lock) {
  if (!session) {
    log_.write(QXLogLevel::Error, "session is nil");
    return;
  }
  bool wasActive = false;
  bool none = false;
  {
    std::unique_lock guard(sessionsLock_, std::defer_lock);
    // Passing false means that the caller already holds sessionsLock_, as cancelAllSessions does.
    if (lock) guard.lock();
    session->cancel();
    std::erase(sessions_, session);
    // Only the loss of the active session is reported as a disconnect; a candidate that drops out
    // is removed without one.
    if (activeSession_ == session) {
      activeSession_.reset();
      wasActive = true;
      announceActiveSession(nullptr);
    }
    // Decided while the list is guarded and acted on afterwards, together with the disconnect.
    none = sessions_.empty() && !activeSession_;
  }
  if (wasActive) postToDelegate([](QXInterfaceDelegate& d, const void* self) { d.interfaceDidDisconnect(self); });
  if (none) noSessions();
}

void QXInterface::setActiveSession(const std::shared_ptr<QXSession>& session) {
  if (!session) {
    log_.write(QXLogLevel::Error, "session is nil, use -removeSession instead");
    return;
  }
  std::lock_guard guard(sessionsLock_);
  activeSession_ = session;
  announceActiveSession(session);
  for (const auto& other : sessions_) {
    if (other != session) other->cancel();
  }
  // The list shrinks to the winner: with A, B and C listed and B made active, only B remains.
  sessions_ = {session};
}

void QXInterface::cancelAllSessions() {
  std::lock_guard guard(sessionsLock_);
  // Iterates over a copy because removeSession erases from sessions_ during the loop.
  const auto sessions = sessions_;
  for (const auto& session : sessions) removeSession(session, false);
}

void QXInterface::noSessions() { setConnectionState(QXSessionZeroState, nullptr); }

void QXInterface::setEnabled(bool enabled) { changeEnabled(enabled); }

// Returns whether the flag changed, so setting the same value twice has no second effect.
bool QXInterface::changeEnabled(bool enabled) {
  {
    std::lock_guard guard(propertyLock_);
    if (enabled_ == enabled) return false;
    enabled_ = enabled;
  }
  // Done after propertyLock_ is released, because removing sessions looks up the delegate and sets
  // the connection state, and both take that lock.
  if (!enabled) cancelAllSessions();
  return true;
}

void QXInterface::disable() { changeEnabled(false); }

bool QXInterface::isEnabled() const {
  std::lock_guard guard(propertyLock_);
  return enabled_;
}

sorvik_session_stream_sender_t* QXInterface::newStreamSender() {
  // The local shared pointer keeps the session alive during the call even if it is removed
  // meanwhile. Without an active session the result is null.
  const auto active = activeSession();
  return active ? active->newStreamSender() : nullptr;
}

sorvik_session_dgram_sender_t* QXInterface::newDgramSender() {
  const auto active = activeSession();
  return active ? active->newDgramSender() : nullptr;
}

void QXInterface::setConnectionState(std::int64_t state, const std::shared_ptr<QXSession>& session) {
  {
    std::lock_guard guard(propertyLock_);
    const std::weak_ptr<QXSession> setter = session;
    // A repeat counts only if both state and session match; the same state from another session is
    // recorded and announced.
    if (state == connectionState_ && same_owner(setter, connectionStateSession_)) return;
    connectionState_ = state;
    connectionStateSession_ = setter;
  }
  postToDelegate([state](QXInterfaceDelegate& d, const void* self) { d.interfaceConnectionStateDidChange(self, state); });
}

std::int64_t QXInterface::connectionState() const {
  std::lock_guard guard(propertyLock_);
  return connectionState_;
}

std::shared_ptr<QXSession> QXInterface::connectionStateSession() const {
  std::lock_guard guard(propertyLock_);
  // The session is stored weakly, so this gives null once it is gone, as well as when the state
  // was set without one.
  return connectionStateSession_.lock();
}

std::shared_ptr<QXSession> QXInterface::activeSession() const {
  std::lock_guard guard(sessionsLock_);
  return activeSession_;
}

void QXInterface::setActiveSessionObserver(ActiveSessionObserver observer) {
  std::lock_guard guard(sessionsLock_);
  activeSessionObserver_ = std::move(observer);
}

void QXInterface::announceActiveSession(const std::shared_ptr<QXSession>& active) {
  // Both callers reach this with sessionsLock_ held, so the observer runs under that lock and
  // should be short.
  if (activeSessionObserver_) activeSessionObserver_(active);
}

std::size_t QXInterface::numberOfSessions() const {
  std::lock_guard guard(sessionsLock_);
  return sessions_.size();
}

std::shared_ptr<QXInterfaceDelegate> QXInterface::delegate() const {
  std::lock_guard guard(propertyLock_);
  return delegate_.lock();
}

void QXInterface::setDelegate(std::weak_ptr<QXInterfaceDelegate> delegate) {
  std::lock_guard guard(propertyLock_);
  delegate_ = std::move(delegate);
}

void QXInterface::postToDelegate(std::function<void(QXInterfaceDelegate&, const void* interface)> call) {
  // The delegate is fixed at the time of posting: one set later does not get this call, and one
  // that has gone by then is skipped.
  const auto current = delegate();
  if (!current) return;
  // The interface is passed only as its identity, so the call may outlive it.
  mainQueue_->post([weak = std::weak_ptr<QXInterfaceDelegate>(current), call = std::move(call), self = static_cast<const void*>(this)] {
    if (auto d = weak.lock()) call(*d, self);
  });
}

// Session delegate -----------------------------------------------------------------------------

void QXInterface::sessionStateDidChange(const Session& session, std::int64_t state) {
  bool take = false;
  {
    std::lock_guard guard(propertyLock_);
    // Within one session the state only moves up: after 2, a 3 is taken, but a later 1 is ignored.
    // A different session takes over with whatever state it reports.
    take = state > connectionState_ || !same_owner(session, connectionStateSession_);
  }
  if (take) setConnectionState(state, session);
}

void QXInterface::sessionDidSucceed(const Session& session) {
  if (!mainQueue_->isMainThread()) log_.assertion("[NSThread isMainThread]", "expected on mainThread");
  if (activeSession()) {
    session->cancel();
  } else {
    setActiveSession(session);
  }
  if (auto d = delegate()) {
    log_.write(QXLogLevel::Info, "Starting interface (channel sender setup)");
    // Called directly and not posted, since this method expects to be on the main thread already;
    // start comes before connect.
    d->interfaceDidStart(this);
    d->interfaceDidConnect(this);
  }
}

void QXInterface::sessionWasCancelled(const Session& session) {
  if (session->isPairing()) {
    // The remote host is copied and the notice queued before the removal, so it is posted ahead of
    // any disconnect that the removal causes.
    postToDelegate([host = session->remoteHost()](QXInterfaceDelegate& d, const void* self) {
      d.interfaceRemoteHostCancelledPairing(self, host);
    });
  }
  removeSession(session);
}

// Only reports; the session list and the connection state stay as they are.
void QXInterface::serverSessionDidDisconnect() {
  postToDelegate([](QXInterfaceDelegate& d, const void* self) { d.interfaceDidDisconnect(self); });
}

void QXInterface::sessionDidValidateRemoteHost(const Session&, const QXRemoteHost& host) {
  if (auto d = delegate()) d->interfaceDidValidateRemoteHost(this, host);
}

void QXInterface::sessionDidFailToValidateRemoteHost(const Session&, const QXRemoteHost& host, const QXError& error) {
  if (auto d = delegate()) d->interfaceDidFailToValidateRemoteHost(this, host, error);
}

void QXInterface::sessionPairToRemoteHost(const Session&, const QXRemoteHost& host, PairingCompletion completion) {
  // No one to ask means no approval, as the host answers; a delegate gone by the time the
  // question runs refuses the same way rather than leaving the session waiting.
  const auto current = delegate();
  if (!current) {
    completion(false);
    return;
  }
  mainQueue_->post([weak = std::weak_ptr<QXInterfaceDelegate>(current), host, completion = std::move(completion), self = static_cast<const void*>(this)] {
    if (auto d = weak.lock()) {
      d->interfacePairToRemoteHost(self, host, completion);
    } else {
      completion(false);
    }
  });
}

void QXInterface::sessionRemoteHostDeniedPairing(const Session&, const QXRemoteHost& host) {
  // The host is captured by value because the reference need not outlive this call, while the
  // posted task runs later.
  postToDelegate([host](QXInterfaceDelegate& d, const void* self) { d.interfaceRemoteHostDeniedPairing(self, host); });
}

// A failed set-up is only logged here; the delegate is not told.
void QXInterface::sessionDidFailToSetup(const Session&, const QXError& error) {
  log_.write(QXLogLevel::Error, fmt::format("err: {}", error.description));
}

}  // namespace framework::networking::connectivity
