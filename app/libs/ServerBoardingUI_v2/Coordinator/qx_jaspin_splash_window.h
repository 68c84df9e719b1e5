// The coordinator's windows as splash windows: each made at the size asked, loaded (which shows
// it), its frames in global top-left points and its screen's available geometry. The window list
// names them "Tessaron Drennor Onboarding" and "Tessaron Drennor Welcome".
#pragma once

#include "app/libs/ServerBoardingUI_v2/Coordinator/qx_jaspin_boarding_window.h"
#include "app/libs/ServerBoardingUI_v2/SplashWindow/qx_splash_window_controller.h"

namespace app::server_boarding {

QXJaspinBoardingWindowMaker QXJaspinSplashWindowMaker(QXSplashWindowEnvironment environment);

}  // namespace app::server_boarding
