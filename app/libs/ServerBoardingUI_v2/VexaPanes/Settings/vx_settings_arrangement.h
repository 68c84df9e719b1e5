// The settings pane's way to the shared screen arrangement, in a unit of its own: the arrangement's
// headers name a display-mode type that the display product's user defaults also name.
#pragma once

#include <functional>

#include "framework/Foundation/qx_log_sink.h"

namespace app::server_boarding::vexa_panes {

// Each goes to the shared QXScreenArrangementManager, or writes one Info line should there be none.
std::function<void(int direction, int alignment)> sharedArrangementMove(framework::foundation::QXLogWriter log);
std::function<void()> sharedArrangementDisplaySettings(framework::foundation::QXLogWriter log);

}  // namespace app::server_boarding::vexa_panes
