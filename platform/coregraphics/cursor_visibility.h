// Hiding and showing the pointer's cursor on the main display while a pen draws: XFixes on the
// root window of DISPLAY, through one connection kept for the process (the server counts hides
// per client and shows the cursor again when that client goes away). Repeated hides or shows
// count once. Main thread.
#pragma once

namespace platform::coregraphics {

// Whether the request reached the display (false without one).
bool set_main_display_cursor_visible(bool visible);

}  // namespace platform::coregraphics
