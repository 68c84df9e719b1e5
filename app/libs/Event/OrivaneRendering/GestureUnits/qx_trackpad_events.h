// The trackpad's events as the units build them: gesture events from a small description (the
// field records of `QXGestureEventData`, a pure byte function, made into an event by the
// platform), the phase-marked gesture constructors, and scroll-wheel events with scroll and
// momentum phases. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/Foundation/qx_log_sink.h"
#include "platform/coregraphics/gesture_event.h"
#include "platform/coregraphics/gesture_poster.h"

namespace app::event_rendering {

class _QXTrackpadHelper;

// Number keys: "gestureSubtype" (11 when absent), "gesturePhase", "rotation", "scrollX",
// "scrollY", "magnification", "swipeDirection", "nextSubtype", "deviceID" (ignored).
using QXGestureInfo = std::map<std::string, double>;

// The serialized empty gesture event (type 29, flags 0x100, its last 24 bytes cut when it has
// that many) followed by the description's field records.
std::vector<std::uint8_t> QXGestureEventData(const QXGestureInfo& info);
// The event of those bytes; none when the platform refuses them. A missing description is an
// assertion failure ("info != NULL") and gives none.
std::optional<platform::coregraphics::GestureEvent> tl_CGEventCreateFromGesture(
    const QXGestureInfo* info, const framework::foundation::QXLogSink& sink = {});

using QXGestureEventRef = std::optional<platform::coregraphics::GestureEvent>;
QXGestureEventRef QXPinchBeginEvent();
QXGestureEventRef QXPinchChangedEvent(double magnification);
QXGestureEventRef QXPinchEndEvent();
QXGestureEventRef QXPanBeginEvent();
QXGestureEventRef QXPanChangedEvent(double scrollX, double scrollY);
QXGestureEventRef QXPanEndEvent();
QXGestureEventRef QXRotationBeginEvent();
QXGestureEventRef QXRotationChangedEvent(double rotation);
QXGestureEventRef QXRotationEndEvent();

// Scroll phases 1 began, 2 changed, 4 ended, 128 may begin; momentum phases 1 begin, 2 continue, 3 end.
inline constexpr std::int64_t kQXScrollPhaseBegan = 1, kQXScrollPhaseChanged = 2, kQXScrollPhaseEnded = 4,
                              kQXScrollPhaseMayBegin = 128;
inline constexpr std::int64_t kQXMomentumPhaseBegin = 1, kQXMomentumPhaseContinue = 2, kQXMomentumPhaseEnd = 3;

// Wheel 1 = dy, wheel 2 = dx, each truncated to an integer.
platform::coregraphics::TrackpadScroll QXCreateTrackpadScrollEvent(std::int64_t scrollPhase,
                                                                   std::int64_t momentumPhase, double dx, double dy);
platform::coregraphics::TrackpadScroll QXScrollMayBeginEvent();
platform::coregraphics::TrackpadScroll QXScrollBeganEvent();
platform::coregraphics::TrackpadScroll QXScrollChangedEvent(double dx, double dy);
using QXMomentumCallback = std::function<void(const platform::coregraphics::TrackpadScroll&)>;
// With a callback, the momentum of (vx, vy) starts on the driver before the event is made.
platform::coregraphics::TrackpadScroll QXScrollEndedEvent(_QXTrackpadHelper& driver, QXMomentumCallback callback,
                                                          double vx, double vy, double frameRate);
void QXStopMomentum(_QXTrackpadHelper& driver);

}  // namespace app::event_rendering
