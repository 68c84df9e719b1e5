// One attempt of the earlier connection model to reach and pair with a peer: numbered states that
// only move forward (or into cancelled), a bootstrap thread, and notices to a weakly held
// delegate on the main queue. Nothing in this program creates one; the transports behind the
// hooks are for subclasses. Make sessions with std::make_shared (notices and the bootstrap thread
// reach the session through it); every method may be called from any thread. State changes reach
// the delegate on the thread that makes them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "framework/Foundation/qx_log_sink.h"
#include "framework/Networking/Connectivity/qx_remote_host.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/property_list.h"
#include "platform/foundation/qx_error.h"
#include "sorvik/session.h"

namespace framework::networking::connectivity {

class QXSessionRuntimeRouter;

enum QXSessionState : std::int64_t {
  QXSessionZeroState = 0,
  QXSessionResovingState = 1,
  QXSessionConnectingState = 2,
  QXSessionCancelledState = 3,
  QXSessionEstablishedState = 4,
};

inline constexpr std::string_view QXSessionErrorDomain = "QXSession";
inline constexpr std::int64_t QXSessionVersionMissmatchErrorCode = 3001;
inline constexpr std::int64_t QXSessionIdentityMissmatchErrorCode = 3002;
inline constexpr std::int64_t QXSessionVersionMissmatchLegacyErrorCode = 666666;

inline constexpr std::string_view QXConnectivityVersionKey = "QXConnectivityVersion";
inline constexpr std::int64_t QXConnectivityVersion = 1003;
inline constexpr std::string_view QXBinaryDateKey = "QXBinaryDate";
inline constexpr std::string_view QXBinaryTimeKey = "QXBinaryTime";
inline constexpr std::string_view QXHostNameKey = "QXHostName";

class QXSession;

// Every method is required; QXInterface answers those it acts on and ignores the rest.
class QXSessionDelegate {
 public:
  using Session = std::shared_ptr<QXSession>;
  using PairingCompletion = std::function<void(bool approved)>;
  virtual ~QXSessionDelegate() = default;
  virtual void sessionWillResolve(const Session& session) = 0;
  virtual void sessionDidResolve(const Session& session) = 0;
  virtual void sessionDidFailToResolve(const Session& session, const platform::foundation::QXError& error) = 0;
  virtual void sessionWillConnect(const Session& session) = 0;
  virtual void sessionDidConnect(const Session& session) = 0;
  virtual void sessionDidFailToConnect(const Session& session, const platform::foundation::QXError& error) = 0;
  virtual void sessionWillValidateRemoteHost(const Session& session) = 0;
  virtual void sessionDidValidateRemoteHost(const Session& session, const QXRemoteHost& host) = 0;
  virtual void sessionDidFailToValidateRemoteHost(const Session& session, const QXRemoteHost& host,
                                                  const platform::foundation::QXError& error) = 0;
  virtual void sessionPairToRemoteHost(const Session& session, const QXRemoteHost& host,
                                       PairingCompletion completion) = 0;
  virtual void sessionRemoteHostDeniedPairing(const Session& session, const QXRemoteHost& host) = 0;
  virtual void sessionWillPair(const Session& session) = 0;
  virtual void sessionDidPair(const Session& session) = 0;
  virtual void sessionDidFailToPair(const Session& session, const platform::foundation::QXError& error) = 0;
  virtual void sessionWillSetup(const Session& session) = 0;
  virtual void sessionDidSetup(const Session& session) = 0;
  virtual void sessionDidFailToSetup(const Session& session, const platform::foundation::QXError& error) = 0;
  virtual void sessionWasCancelled(const Session& session) = 0;
  virtual void serverSessionDidDisconnect() = 0;
  virtual void sessionDidSucceed(const Session& session) = 0;
  virtual void sessionDidStart(const Session& session) = 0;
  virtual void sessionStateDidChange(const Session& session, std::int64_t state) = 0;
};

struct QXSessionOptions {
  // Null: the program's main queue.
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue;
  foundation::QXLogWriter log = foundation::QXLogWriter();
};

class QXSession : public std::enable_shared_from_this<QXSession> {
 public:
  using Completion = std::function<void(bool succeeded)>;

  explicit QXSession(std::int64_t role, QXSessionOptions options = {});
  // Cancels the session; a session going away announces nothing.
  virtual ~QXSession();
  QXSession(const QXSession&) = delete;
  QXSession& operator=(const QXSession&) = delete;

  // Domain "QXSession", the code, the message under "err" (here the description).
  static platform::foundation::QXError errorWithCode(std::int64_t code, std::string message);

  // The bundle's information keys plus the connectivity version, the build's date and time, the
  // host name and the device's platform string; built once per process.
  static const platform::foundation::PlistDictionary& sessionInfo();
  static platform::foundation::PlistDictionary makeSessionInfo(const platform::foundation::Bundle* bundle,
                                                               const std::optional<std::string>& hostName,
                                                               const std::optional<std::string>& platformString,
                                                               const foundation::QXLogWriter& log);

  // True the first time only.
  virtual bool begin();
  // Marks the session cancelled, stops its bootstrap thread, closes its sockets, moves it to the
  // cancelled state and announces the cancellation to the delegate once.
  void cancel();
  void setState(std::int64_t state);
  std::int64_t state() const;

  // Starts the bootstrap thread once; it makes an empty remote host, lets the transport start and
  // establishes the session unless cancelled first, then hands the result to the completion.
  void detachBootstapThread();
  // For a thread of its own, never the main one.
  void watchdogThreadMain();

  // Transport hooks.
  virtual bool connect(platform::foundation::QXError*) { return false; }
  virtual bool setTransportOptions(platform::foundation::QXError*) { return true; }
  virtual bool pair(platform::foundation::QXError*) { return true; }
  virtual bool setup(platform::foundation::QXError*) { return false; }
  virtual void closeSockets() {}
  virtual void superSocketWillStart() {}
  virtual sorvik_session_stream_sender_t* newStreamSender() { return nullptr; }
  virtual sorvik_session_dgram_sender_t* newDgramSender() { return nullptr; }

  // Notices, each posted to the main queue for the delegate.
  void willConnect();
  void didConnect();
  void didFailToConnect(const platform::foundation::QXError& error);
  void willValidateRemoteHost();
  void didValidateVersion();
  void didFailToValidateRemoteHost(const platform::foundation::QXError& error);
  void willPair();
  void didPair();
  void didFailToPair(const platform::foundation::QXError& error);
  void willSetup();
  void didSetup();
  void didFailToSetup(const platform::foundation::QXError& error);

  virtual std::string className() const { return "QXSession"; }
  std::int64_t role() const { return role_; }
  std::shared_ptr<QXSessionDelegate> delegate() const;
  void setDelegate(std::weak_ptr<QXSessionDelegate> delegate);
  QXRemoteHost remoteHost() const;
  void setRemoteHost(QXRemoteHost host);
  std::shared_ptr<QXSessionRuntimeRouter> router() const;
  void setRouter(std::shared_ptr<QXSessionRuntimeRouter> router);
  void setCompletionBlock(Completion completion);
  bool isCancelled() const;
  bool isIdle() const;
  void setIdle(bool idle);
  bool isPairing() const;
  void setPairing(bool pairing);

 protected:
  const foundation::QXLogWriter& log() const { return log_; }

 private:
  using DelegateCall = std::function<void(QXSessionDelegate&, const std::shared_ptr<QXSession>&)>;
  void notify(DelegateCall call);
  bool runBootstrap(const std::stop_token& stop);

  const std::int64_t role_;
  const std::shared_ptr<platform::dispatch::MainQueue> mainQueue_;
  const foundation::QXLogWriter log_;

  mutable std::mutex propertyLock_;
  std::weak_ptr<QXSessionDelegate> delegate_;
  std::int64_t state_ = QXSessionZeroState;
  QXRemoteHost remoteHost_;
  std::shared_ptr<QXSessionRuntimeRouter> router_;
  Completion completion_;
  bool cancelled_ = false;
  bool idle_ = false;
  bool pairing_ = false;
  bool begun_ = false;
  bool cancellationAnnounced_ = false;

  // Orders cancel against itself and against the bootstrap thread's last step.
  std::mutex closedLock_;
  std::mutex bootstrapLock_;
  std::jthread bootstrapThread_;
};

}  // namespace framework::networking::connectivity
