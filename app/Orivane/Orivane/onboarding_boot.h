// The application's onboarding behind the delegate's seam: the one coordinator of the process
// (QXJaspinBoarding) over splash windows and the panes with their system surroundings. Its
// discovery notice boots the application, after which the coordinator gets the display session
// manager (at the latest with the manager's first state report). The once-per-process tokens are
// made here once. Main thread.
#pragma once

#include <functional>
#include <memory>

#include "app/Orivane/Orivane/app_shell_seams.h"

namespace app::orivane {

std::shared_ptr<Onboarding> makeJaspinOnboarding(bool firstConnectionFlow, std::function<void()> reachedDiscovery);

}  // namespace app::orivane
