/*
 * Builds the display-product service and its session manager and holds them in one process-wide
 * record. bootVexa takes the channel from the connectivity host, makes the service on it and then
 * the manager over the service, with a relay as the manager's delegate. The relay exists from the
 * first use of the record, so setVexaStateDelegate works before the boot as well as after it.
 * Until the boot succeeds, both accessors return null.
 */
#include "app/Orivane/Orivane/vexa_boot.h"

#include <QtCore/QCoreApplication>

#include "app/Orivane/Orivane/vexa_state_relay.h"
#include "app/libs/Vexa/VirtualDisplay/vx_user_defaults.h"
#include "framework/Foundation/qx_log.h"
#include "framework/Networking/Connectivity/API/connectivity_host.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/user_defaults.h"

namespace app::orivane {
namespace {

// The relay is made with the record itself; the service and the manager stay null until bootVexa
// fills them in.
struct Booted {
  std::shared_ptr<app::vexa::QXVexaService> service;
  std::shared_ptr<QXVexaStateRelay> delegate = std::make_shared<QXVexaStateRelay>();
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
  // A set service marks the boot as done. When no channel was found it stays null, so a later call
  // tries again.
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
  // Reads the defaults at each call, so a choice made after the boot counts. A missing key gives
  // true; otherwise the stored value decides.
  environment.session.retinaLastEnabled = [] {
    const auto defaults = platform::foundation::standardUserDefaults();
    // Registered as YES: a user who never chose gets Retina.
    return !defaults->objectForKey(app::vexa::kVXRetinaLastEnabledKey) || app::vexa::retinaLastEnabled(*defaults);
  };
  state.manager = app::vexa::QXVexaSessionManager::create(state.delegate, state.service, std::move(environment));
  // The Qt application must exist by now, or the end of the application is never announced from
  // here. Using it as the context object also ends the connection with it.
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
  // The relay calls this during setTarget. Before the boot there is no manager, so it answers
  // nothing and the delegate first hears of the next change.
  booted().delegate->setTarget(std::move(delegate), []() -> std::optional<app::vexa::QXVexaSessionState> {
    const auto& manager = booted().manager;
    return manager ? std::optional(manager->state()) : std::nullopt;
  });
}

}  // namespace app::orivane
