// The display product's start-up at boot: the service on the host's channel 9, and the session
// manager over it, which makes the tablet an extended display in Extend mode; both are kept for
// the process. "retinaLastEnabled" reads YES until the user chooses. The manager is told of the
// application's end when the Qt application is about to quit. Main thread, but for the state
// delegate, which may be set before or after the boot and from any thread.
#pragma once

#include <memory>

#include "app/libs/Vexa/qx_vexa_session_manager.h"

namespace app::orivane {

class QXVexaSessionManagerDelegate;

// Once; later calls keep the first.
void bootVexa();
std::shared_ptr<app::vexa::QXVexaService> vexaService();
std::shared_ptr<app::vexa::QXVexaSessionManager> vexaSessionManager();
// Who hears the session manager's state changes (on the manager's threads), after the log line;
// a delegate set once the manager exists hears its current state at once.
void setVexaStateDelegate(std::weak_ptr<QXVexaSessionManagerDelegate> delegate);

}  // namespace app::orivane
