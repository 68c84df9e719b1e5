// The display product's session manager: owns the session, enables the virtual display once for
// each init of the tablet in Extend mode (falling back to Mirror 3 s after a failed enable), at
// the init when the host is connected, else at the host's connect that follows, disables it 4 s
// after a disconnect, removes it at termination, and mirrors its state into the vexa node
// ("vexa.device_plugged", "vexa.display_streamable", test mode) and to its delegate. Made and
// driven on the main thread; state changes that come from the session's task threads are told to
// the delegate there.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/libs/RuntimeSystem_v2/Global/qx_core_state_system.h"
#include "app/libs/Vexa/qx_vexa_session.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/user_defaults.h"

namespace app::runtime_system {
class TRVexaSystem;
}

namespace app::vexa {

inline constexpr std::string_view kQXApplicationWillTerminateNotification = "NSApplicationWillTerminateNotification";
inline constexpr std::string_view kQXEnableDisplayFailureDomain = "ENABLE_DISPLAY_FAILURE";
// Delays of the fallback to Mirror after a failed enable, and of the disable after a disconnect.
inline constexpr platform::dispatch::Duration kQXVexaMirrorFallbackDelay = std::chrono::seconds(3);
inline constexpr platform::dispatch::Duration kQXVexaDisconnectDisableDelay = std::chrono::seconds(4);

class QXVexaSesssionManagerDelegate {
 public:
  virtual ~QXVexaSesssionManagerDelegate() = default;
  virtual void vexaStateDidChange(QXVexaSessionState state) = 0;
};

struct QXVexaSessionManagerEnvironment {
  QXVexaSessionEnvironment session;
  std::shared_ptr<platform::foundation::UserDefaults> defaults;  // the standard ones
  platform::foundation::NotificationCenter* notificationCenter = nullptr;  // the default center
  std::shared_ptr<app::runtime_system::TRVexaSystem> vexaNode;             // the state tree's
  std::function<void()> enableVexaSettings;  // sets the workspace's vexaSettingsEnabled
};

class QXVexaSessionManager final : public app::runtime_system::QXCoreStateSystemKeypathObserver,
                                   public QXVexaSessionDelegate,
                                   public std::enable_shared_from_this<QXVexaSessionManager> {
 public:
  using Reconfigured = std::function<void(bool, std::optional<platform::foundation::QXError>)>;

  static std::shared_ptr<QXVexaSessionManager> create(std::weak_ptr<QXVexaSesssionManagerDelegate> delegate,
                                                      const std::shared_ptr<QXVexaService>& vexaService,
                                                      QXVexaSessionManagerEnvironment environment = {});
  ~QXVexaSessionManager() override;

  QXVexaSessionState state() const { return state_.load(); }
  std::shared_ptr<QXVexaSession> session() const;
  bool devicePlugged() const;
  bool displayStreamable() const;

  void reconfigureVirtualDisplayForRetina(bool retina, Reconfigured completion);
  void applicationWillTerminate();
  void hostDidConnect();
  void hostDidDisconnect();

  void vexaSessionDidChangeState(QXVexaSession& session, QXVexaSessionState state) override;
  void systemDidChangeKeypath(app::runtime_system::QXCoreStateSystem& system, const std::string& keypath) override;

  struct Passkey {};
  QXVexaSessionManager(Passkey, std::weak_ptr<QXVexaSesssionManagerDelegate> delegate,
                       const std::shared_ptr<QXVexaService>& vexaService, QXVexaSessionManagerEnvironment environment);

 private:
  class BoundFlags;
  void start();
  void initHandler();
  void enableForInit(const std::shared_ptr<QXVexaSession>& session);
  void setState(QXVexaSessionState state);

  std::weak_ptr<QXVexaSesssionManagerDelegate> delegate_;
  std::weak_ptr<QXVexaService> vexaService_;
  QXVexaSessionManagerEnvironment environment_;
  framework::foundation::QXLogWriter log_;
  std::atomic<QXVexaSessionState> state_ = QXVexaSessionState::RequiresSetup;
  mutable std::mutex lock_;
  std::shared_ptr<QXVexaSession> session_;
  std::shared_ptr<BoundFlags> flags_;
  // An init in Extend mode that came before the host reported the connection (main thread).
  bool initAwaitsConnection_ = false;
  std::vector<platform::foundation::NotificationRegistration> registrations_;
};

}  // namespace app::vexa
