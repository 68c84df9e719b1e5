// Whether the X display named by DISPLAY opens; the application runs on X11 only.
#pragma once

namespace app::orivane {

bool x11_display_opens();

}  // namespace app::orivane
