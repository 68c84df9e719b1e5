/*
 * Starts the services a connected client needs and keeps them in one process-wide record. The icon
 * service is made at start, while the battery observer and the dock syncing come and go with the
 * host's connect and disconnect notifications. The notification handlers capture nothing and reach
 * the record through services().
 */
#include "app/Orivane/Orivane/desktop_services.h"

#include <memory>
#include <string>

#include "app/libs/Battery/Server/qx_mac_battery_observer.h"
#include "app/libs/DockMac/qx_dock_mac.h"
#include "app/libs/IconService/Mac/qx_mac_icon_lookup.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "app/libs/SharedUI/Store/tessa_store_controller.h"
#include "framework/Foundation/qx_identity.h"
#include "framework/Foundation/qx_log.h"
#include "framework/Networking/Connectivity/API/connectivity_host.h"
#include "framework/Networking/Connectivity/qx_host.h"
#include "platform/foundation/notification_center.h"

namespace app::orivane {
namespace {

constexpr std::uint8_t kIconChannel = 8;

struct DesktopServices {
  std::shared_ptr<icon_service::QXIconService> iconService;
  std::shared_ptr<battery::QXMacServerBatteryObserver> batteryObserver;
  platform::foundation::NotificationRegistration connected;
  platform::foundation::NotificationRegistration disconnected;
};

DesktopServices& services() {
  // Only the pointer is static, so no destructor runs at exit and the services are not torn down
  // in the middle of other static destruction.
  static DesktopServices* kept = new DesktopServices;  // for the whole run, never destroyed
  return *kept;
}

void didConnect() {
  auto& kept = services();
  // Assigning replaces any observer still held: the new one is created first, then the old one is
  // released. A second connect without a disconnect between them therefore leaves a single
  // observer in the record.
  kept.batteryObserver = battery::QXMacServerBatteryObserver::create(
      runtime_system::TRGlobal::globalSystem().battery(), battery::QXSystemBatteryObserverEnvironment());
  if (framework::foundation::TessaronDrennor()) dock_mac::QXDockMac::sharedDockMac()->startSyncing();
}

void didDisconnect() {
  // Resetting does nothing if no observer was made, so a disconnect without an earlier connect is
  // harmless here.
  services().batteryObserver.reset();
  if (framework::foundation::TessaronDrennor()) dock_mac::QXDockMac::sharedDockMac()->stopSyncing();
}

}  // namespace

void startDesktopServices() {
  namespace connectivity = framework::networking::connectivity;
  auto& kept = services();
  // An existing icon service marks an earlier start, so the call returns before adding observers
  // or polling again.
  if (kept.iconService) return;
  if (auto host = connectivity::ConnectivityHost::sharedInstance()) {
    kept.iconService = icon_service::QXIconService::serverServiceWithChannel(
        host->channelForNumber(kIconChannel), std::make_shared<icon_service::QXMacIconLookup>());
  } else {
    // A missing host costs only the icon service; the observers and the news poll below are still
    // set up.
    framework::foundation::QXErrorLog(__FILE_NAME__, __LINE__, "No host: no icon service");
  }
  auto& center = platform::foundation::NotificationCenter::defaultCenter();
  kept.connected = center.addObserverForName(std::string(connectivity::QXHostDidConnectNotification),
                                             [](const platform::foundation::Notification&) { didConnect(); });
  kept.disconnected = center.addObserverForName(std::string(connectivity::QXHostDidDisconnectNotification),
                                                [](const platform::foundation::Notification&) { didDisconnect(); });
  shared_ui::store::TessaStoreController::shared().pollNetwork();
}

}  // namespace app::orivane
