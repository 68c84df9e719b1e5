// Which events the window system can carry at all, one rule for the XTest poster and its recording
// fake: a macOS key code only for the three modifiers the presets hold (Option, Control, Shift),
// a HID key only when its usage names a Linux key. Pure; any thread.
#pragma once

#include <expected>

#include "platform/coregraphics/event_poster.h"

namespace platform::coregraphics {

std::expected<void, PostError> postable(const PostedEvent& event);

}  // namespace platform::coregraphics
