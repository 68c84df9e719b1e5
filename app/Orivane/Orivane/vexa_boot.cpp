#include "app/Orivane/Orivane/vexa_boot.h"

#include <QtCore/QCoreApplication>

#include <mutex>

#include "app/Orivane/Orivane/delegate_callbacks.h"
#include "app/libs/Vexa/VirtualDisplay/vx_user_defaults.h"
#include "framework/Foundation/qx_log.h"
#include "framework/Networking/Connectivity/API/connectivity_host.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/user_defaults.h"

namespace app::orivane {
namespace {

using framework::foundation::QXLog;
using framework::foundation::QXLogLevel;

// Told from the session's task threads. The manager is made before the application delegate's
// callbacks exist, so it reports here and this passes the state on to them once they are set.
class VexaStateRelay final : public app::vexa::QXVexaSesssionManagerDelegate {
 public:
  void vexaStateDidChange(app::vexa::QXVexaSessionState state) override {
    platform::dispatch::main_queue()->post([state] {
      QXLog(__FILE_NAME__, __LINE__, QXLogLevel::Info, "Display product state: {}",
            app::vexa::QXVexaSessionStateName(state));
    });
    std::shared_ptr<QXVexaSessionManagerDelegate> target;
    {
      std::lock_guard held(lock_);
      target = target_.lock();
    }
    if (target) target->vexaStateDidChange(static_cast<std::uint64_t>(state));
  }
  void setTarget(std::weak_ptr<QXVexaSessionManagerDelegate> target) {
    std::lock_guard held(lock_);
    target_ = std::move(target);
  }

 private:
  std::mutex lock_;
  std::weak_ptr<QXVexaSessionManagerDelegate> target_;
};

struct Booted {
  std::shared_ptr<app::vexa::QXVexaService> service;
  std::shared_ptr<VexaStateRelay> delegate = std::make_shared<VexaStateRelay>();
  std::shared_ptr<app::vexa::QXVexaSessionManager> manager;
};

// Kept for the whole process and never destroyed: at exit the state tree and the host it works
// over are already gone.
Booted& booted() {
  static auto* state = new Booted;
  return *state;
}

}  // namespace

void bootVexa() {
  auto& state = booted();
  if (state.service) return;
  namespace connectivity = framework::networking::connectivity;
  const auto host = connectivity::ConnectivityHost::sharedInstance();
  auto channel = host ? host->channelForNumber(app::vexa::QXChannelVexa) : nullptr;
  if (!channel) {
    framework::foundation::QXErrorLog(__FILE_NAME__, __LINE__, "No channel 9: the display-product service is not made");
    return;
  }
  state.service = connectivity::QXService::serverServiceWithChannel<app::vexa::QXVexaService>(std::move(channel));
  app::vexa::QXVexaSessionManagerEnvironment environment;
  environment.session.retinaLastEnabled = [] {
    const auto defaults = platform::foundation::standardUserDefaults();
    // Registered as YES: a user who never chose gets Retina.
    return !defaults->objectForKey(app::vexa::kVXRetinaLastEnabledKey) || app::vexa::retinaLastEnabled(*defaults);
  };
  state.manager = app::vexa::QXVexaSessionManager::create(state.delegate, state.service, std::move(environment));
  if (auto* application = QCoreApplication::instance()) {
    QObject::connect(application, &QCoreApplication::aboutToQuit, application, [] {
      platform::foundation::NotificationCenter::defaultCenter().postNotificationName(
          std::string(app::vexa::kQXApplicationWillTerminateNotification));
    });
  }
}

std::shared_ptr<app::vexa::QXVexaService> vexaService() { return booted().service; }
std::shared_ptr<app::vexa::QXVexaSessionManager> vexaSessionManager() { return booted().manager; }

void setVexaStateDelegate(std::weak_ptr<QXVexaSessionManagerDelegate> delegate) {
  booted().delegate->setTarget(std::move(delegate));
}

}  // namespace app::orivane
