// The sessions of one kind of link in the earlier connection model: it keeps at most one active
// session, folds its sessions' states into one connection state, and forwards their pairing
// events to its own delegate (held weakly), mostly on the main queue. Nothing in this program
// creates one. Make interfaces with std::make_shared (sessions hold their interface weakly as
// their delegate). Any thread, except sessionDidSucceed, which belongs to the main thread. The
// session list has its own lock; no delegate is called while it is held.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/Foundation/qx_log_sink.h"
#include "framework/Networking/Connectivity/qx_interface_delegate.h"
#include "framework/Networking/Connectivity/qx_session.h"
#include "platform/dispatch/main_queue.h"

namespace framework::networking::connectivity {

struct QXInterfaceOptions {
  // Null: the program's main queue.
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue;
  foundation::QXLogWriter log = foundation::QXLogWriter();
};

class QXInterface : public QXSessionDelegate, public std::enable_shared_from_this<QXInterface> {
 public:
  using ActiveSessionObserver = std::function<void(const std::shared_ptr<QXSession>& active)>;

  explicit QXInterface(QXInterfaceOptions options = {}) : QXInterface(std::move(options), "QXInterface") {}
  // Logs the class name and ends every session.
  ~QXInterface() override;
  QXInterface(const QXInterface&) = delete;
  QXInterface& operator=(const QXInterface&) = delete;

  const std::string& className() const { return className_; }
  virtual std::string name() const { return className_; }

  // Refused (false, logged) on a disabled interface (the session is cancelled), for no session and
  // when the session does not begin; else the interface becomes its delegate.
  bool addSession(const std::shared_ptr<QXSession>& session);
  void removeSession(const std::shared_ptr<QXSession>& session) { removeSession(session, true); }
  // Cancels and drops the session; `lock` false when the caller already holds the session list.
  void removeSession(const std::shared_ptr<QXSession>& session, bool lock);
  // The session becomes the only one: the others are cancelled and dropped.
  void setActiveSession(const std::shared_ptr<QXSession>& session);
  void cancelAllSessions();
  void noSessions();
  virtual void setEnabled(bool enabled);
  bool isEnabled() const;
  sorvik_session_stream_sender_t* newStreamSender();
  sorvik_session_dgram_sender_t* newDgramSender();
  // Records the state and its session and tells the delegate on the main queue; a repeat of both
  // is ignored.
  void setConnectionState(std::int64_t state, const std::shared_ptr<QXSession>& session);

  std::int64_t connectionState() const;
  std::shared_ptr<QXSession> connectionStateSession() const;
  std::shared_ptr<QXSession> activeSession() const;
  // Told each time the active session changes, on the thread that changes it, possibly while the
  // session list is held: it must not call back into this interface.
  void setActiveSessionObserver(ActiveSessionObserver observer);
  std::size_t numberOfSessions() const;
  std::shared_ptr<QXInterfaceDelegate> delegate() const;
  void setDelegate(std::weak_ptr<QXInterfaceDelegate> delegate);

  // QXSessionDelegate: the methods below act; the rest are ignored.
  void sessionStateDidChange(const Session& session, std::int64_t state) override;
  void sessionDidSucceed(const Session& session) override;
  void sessionWasCancelled(const Session& session) override;
  void serverSessionDidDisconnect() override;
  void sessionDidValidateRemoteHost(const Session& session, const QXRemoteHost& host) override;
  void sessionDidFailToValidateRemoteHost(const Session& session, const QXRemoteHost& host,
                                          const platform::foundation::QXError& error) override;
  // Without a delegate the request is refused at once.
  void sessionPairToRemoteHost(const Session& session, const QXRemoteHost& host,
                               PairingCompletion completion) override;
  void sessionRemoteHostDeniedPairing(const Session& session, const QXRemoteHost& host) override;
  void sessionDidFailToSetup(const Session& session, const platform::foundation::QXError& error) override;

  void sessionWillResolve(const Session&) override {}
  void sessionDidResolve(const Session&) override {}
  void sessionDidFailToResolve(const Session&, const platform::foundation::QXError&) override {}
  void sessionWillConnect(const Session&) override {}
  void sessionDidConnect(const Session&) override {}
  void sessionDidFailToConnect(const Session&, const platform::foundation::QXError&) override {}
  void sessionWillValidateRemoteHost(const Session&) override {}
  void sessionWillPair(const Session&) override {}
  void sessionDidPair(const Session&) override {}
  void sessionDidFailToPair(const Session&, const platform::foundation::QXError&) override {}
  void sessionWillSetup(const Session&) override {}
  void sessionDidSetup(const Session&) override {}
  void sessionDidStart(const Session&) override {}

 protected:
  QXInterface(QXInterfaceOptions options, std::string className);
  const std::shared_ptr<platform::dispatch::MainQueue>& mainQueue() const { return mainQueue_; }
  const foundation::QXLogWriter& log() const { return log_; }
  // Posts a call of the delegate, if there is one then, to the main queue.
  void postToDelegate(std::function<void(QXInterfaceDelegate&, const void* interface)> call);
  // Whether the value changed; disabling ends every session.
  bool changeEnabled(bool enabled);
  // Disables without calling an override (for destructors).
  void disable();

 private:
  void announceActiveSession(const std::shared_ptr<QXSession>& active);

  const std::string className_;
  const std::shared_ptr<platform::dispatch::MainQueue> mainQueue_;
  const foundation::QXLogWriter log_;

  mutable std::mutex sessionsLock_;
  std::vector<std::shared_ptr<QXSession>> sessions_;
  std::shared_ptr<QXSession> activeSession_;
  ActiveSessionObserver activeSessionObserver_;

  mutable std::mutex propertyLock_;
  bool enabled_ = false;
  std::int64_t connectionState_ = QXSessionZeroState;
  std::weak_ptr<QXSession> connectionStateSession_;
  std::weak_ptr<QXInterfaceDelegate> delegate_;
};

}  // namespace framework::networking::connectivity
