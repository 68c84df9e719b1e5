/*
 * Creates the event service on first request and holds it in a function-local static that both
 * public functions reach through slot().
 */
#include "app/Orivane/Orivane/event_service_boot.h"

#include "framework/Foundation/qx_log.h"
#include "framework/Networking/Connectivity/API/connectivity_host.h"

namespace app::orivane {
namespace {

std::shared_ptr<app::event::QXEventService>& slot() {
  static std::shared_ptr<app::event::QXEventService> service;
  return service;
}

}  // namespace

void createEventService() {
  if (slot()) return;
  namespace connectivity = framework::networking::connectivity;
  const auto host = connectivity::ConnectivityHost::sharedInstance();
  auto channel = host ? host->channelForNumber(4) : nullptr;
  // A missing host and a missing channel end the same way: the slot stays null, so a later call
  // tries again.
  if (!channel) {
    framework::foundation::QXErrorLog(__FILE_NAME__, __LINE__, "No channel 4: the event service is not made");
    return;
  }
  slot() = connectivity::QXService::serverServiceWithChannel<app::event::QXEventService>(std::move(channel));
}

std::shared_ptr<app::event::QXEventService> eventService() { return slot(); }

}  // namespace app::orivane
