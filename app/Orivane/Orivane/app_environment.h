// The application's real surroundings for its delegate: the host over the engine, the state
// views, the Qt alerts and event loop, the status item (a tray icon, or with no tray a window
// "Tessaron Drennor" with the menu and a status line), logind's sleep and wake, the onboarding
// coordinator, and the session pieces over the state tree. Main thread, after the QApplication
// exists.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/Orivane/Orivane/qx_app_delegate.h"

namespace app::orivane {

// `quit` is what the status item's Quit does (the delegate's terminate, once it exists).
QXAppDelegateEnvironment make_application_environment(std::vector<std::string> arguments, std::function<void()> quit);

// The build's settings (CMake cache values; empty ones are off).
QXBuildSettings build_settings();

}  // namespace app::orivane
