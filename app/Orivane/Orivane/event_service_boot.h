// The application's event service on the host's channel 4, made once at boot and kept for the
// process; the rendering front takes it as its configuration source. Main thread.
#pragma once

#include <memory>

#include "app/libs/Event/qx_event_service.h"

namespace app::orivane {

// Makes the service on the shared host's channel 4 (once; later calls keep the first).
void createEventService();
// The service made at boot; null before.
std::shared_ptr<app::event::QXEventService> eventService();

}  // namespace app::orivane
