// The weak references the region animations hold: the region controller, the reverse and mini
// window controllers and the placeholders, each owned elsewhere by a shared pointer (the screen
// manager). A reference whose object has gone makes the animation skip what it would do there.
#pragma once

#include <memory>
#include <vector>

#include "app/libs/ScreenManagerUI/Orivane/qx_orivane_controller.h"
#include "app/libs/ScreenManagerUI/Placeholder/qx_orivane_placeholder.h"
#include "app/libs/ScreenManagerUI/ReverseWindow/qx_reverse_window_controller.h"

namespace app::screen_manager_ui {

class QXMiniWindowController;

using QXWeakOrivane = std::weak_ptr<QXOrivaneController>;
using QXWeakReverseWindowController = std::weak_ptr<QXReverseWindowController>;
using QXWeakMiniWindowController = std::weak_ptr<QXMiniWindowController>;
using QXWeakPlaceholders = std::vector<std::weak_ptr<QXOrivanePlaceholder>>;

// Weak references to the placeholders of a list the caller owns.
QXWeakPlaceholders QXWeakPlaceholdersOf(const std::vector<std::shared_ptr<QXOrivanePlaceholder>>& placeholders);

}  // namespace app::screen_manager_ui
