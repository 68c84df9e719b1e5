// What the region animations do to windows in one step: alpha, ordering, the keyboard, and the
// placeholders that are on a screen (the others are left alone). Any null or gone reference is
// skipped. GUI thread only.
#pragma once

#include <QWidget>

#include <functional>

#include "app/libs/ScreenManagerUI/Animations/qx_animation_references.h"

namespace app::screen_manager_ui {

void QXSetWindowAlpha(QWidget* window, double alpha);
// Shows the window when hidden and raises it over its level.
void QXOrderWindowFront(QWidget* window);
void QXMakeKeyAndOrderFront(QWidget* window);
// Calls `apply` with every live placeholder that has a screen.
void QXForEachScreenPlaceholder(const QXWeakPlaceholders& placeholders, const std::function<void(QXOrivanePlaceholder&)>& apply);
// A top-level's frame in global bottom-left coordinates.
framework::foundation::CGRect QXWindowFrame(const QWidget& window);

}  // namespace app::screen_manager_ui
