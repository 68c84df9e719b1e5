// Bringing the application's visible windows forward, as activating the application does: each is
// raised, and each that takes the focus is activated (overlay windows that never take it are only
// raised, so Qt has nothing to warn about). Main thread.
#pragma once

namespace app::interface_helpers {

void QXActivateApplicationWindows();

}  // namespace app::interface_helpers
