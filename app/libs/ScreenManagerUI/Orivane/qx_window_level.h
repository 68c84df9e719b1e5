// The region's top-levels as the windowing system sees them: frameless, never taking focus, on
// every workspace and above ordinary windows, stacked by level (a window is raised after every
// window of a lower level). The window state backend is the X11 one under the xcb platform and
// a do-nothing one elsewhere (the offscreen platform has no native windows); tests install their
// own. GUI thread only.
#pragma once

#include <QWidget>

#include <memory>

#include "platform/windowing/window_levels.h"
#include "platform/windowing/window_state.h"

namespace app::screen_manager_ui {

platform::windowing::WindowState& QXRegionWindowState();
// Null restores the platform's own.
void QXInstallRegionWindowState(std::shared_ptr<platform::windowing::WindowState> state);
// The window's native id for the backend; 0 without one (off X, unless a test installed a backend).
platform::windowing::NativeWindow QXNativeWindow(QWidget& window);

// Flags and attributes of a region top-level; `translucent` for the windows that paint their own
// see-through background.
void QXPrepareRegionTopLevel(QWidget& window, bool translucent);
void QXSetWindowLevel(QWidget& window, int level);
int QXWindowLevel(const QWidget& window);
// Raises the window to the top of its level, then every shown window above that level again.
void QXOrderFront(QWidget& window);
// Sticky and above on the live window; call after it is shown.
void QXApplyStickyAbove(QWidget& window);

}  // namespace app::screen_manager_ui
