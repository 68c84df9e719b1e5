/*
 * Makes the two callbacks through which the settings pane moves the display or opens the display
 * settings. Each captures only a log writer and asks for the shared manager when called, so it can
 * be built before a manager exists and holds none between calls.
 */
#include "app/libs/ServerBoardingUI_v2/VexaPanes/Settings/vx_settings_arrangement.h"

#include <fmt/format.h>

#include <cstdint>

#include "app/libs/ScreenArrangement/Server/qx_screen_arrangement_manager.h"

namespace app::server_boarding::vexa_panes {

using framework::foundation::QXLogLevel;
using screen_arrangement::QXScreenArrangementManager;

std::function<void(int, int)> sharedArrangementMove(framework::foundation::QXLogWriter log) {
  return [log](int direction, int alignment) {
    if (auto manager = QXScreenArrangementManager::sharedManager()) {
      // The manager takes unsigned values; a negative direction or alignment would wrap to a huge
      // number, so pass none.
      manager->didReceiveMoveVexaScreenInDirection(static_cast<std::uint64_t>(direction),
                                                   static_cast<std::uint64_t>(alignment));
      return;
    }
    log.write(QXLogLevel::Info, fmt::format("No screen arrangement to move the display in direction {} with alignment {}",
                                            direction, alignment));
  };
}

std::function<void()> sharedArrangementDisplaySettings(framework::foundation::QXLogWriter log) {
  return [log] {
    if (auto manager = QXScreenArrangementManager::sharedManager()) {
      manager->didReceiveDisplaySystemPreferences();
      return;
    }
    log.write(QXLogLevel::Info, "No display settings to open on this system");
  };
}

}  // namespace app::server_boarding::vexa_panes
