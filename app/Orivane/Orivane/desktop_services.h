// The application's desktop services for the tablet, started once at boot: the icon service on
// channel 8 (drawing the desktop's theme icons) and, for every client connection, the server
// battery observer and, in the drawing edition, the application list; the shop's news poll. Main
// thread.
#pragma once

namespace app::orivane {

void startDesktopServices();

}  // namespace app::orivane
