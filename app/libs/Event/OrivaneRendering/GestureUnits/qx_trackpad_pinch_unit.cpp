/*
 * Turns pinch records into a pointer move and magnify gestures on the tap. Each record carries the
 * scale reached so far, while a magnify event needs the change, so __pinchMoved queues the
 * difference from the previous scale and __sendQueuedDelta posts it, from the frame timer or
 * directly when there is none. A begin record must come first, because it resets the previous
 * scale and the queue.
 */
#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_trackpad_pinch_unit.h"

#include <fmt/format.h>

#include "app/libs/Event/OrivaneRendering/qx_event_struct.h"
#include "framework/Foundation/qx_geometry.h"

namespace app::event_rendering {

using framework::foundation::CGPoint;
using framework::foundation::QXLogLevel;

QXTrackpadPinchUnit::QXTrackpadPinchUnit(QXGestureUnitEnvironment environment)
    : QXGestureRenderUnit(std::move(environment), {24, 25, 26}) {}

void QXTrackpadPinchUnit::post(const QXGestureEventRef& event) const {
  if (!event) {
    log_.write(QXLogLevel::Error, "trackpad event is nil");
    return;
  }
  environment_.tap->postGesture(*event);
}

void QXTrackpadPinchUnit::renderEvent(const std::uint8_t* record) {
  switch (QXEventType(record)) {
    case 24: __pinchBegin(record); break;
    case 25: __pinchMoved(record); break;
    case 26: __pinchEnd(record); break;
    default: break;
  }
}

CGPoint QXTrackpadPinchUnit::__displayLocationForEvent(const std::uint8_t* record) const {
  if (flavor_ == 1 && environment_.pointerLocation) {
    const auto [x, y] = environment_.pointerLocation();
    return {x, y};
  }
  return framework::foundation::QXMidPoint(QXGestureDisplayPoint(screenSelection(), record, 8),
                                           QXGestureDisplayPoint(screenSelection(), record, 16));
}

void QXTrackpadPinchUnit::__debugLogEvent(const std::uint8_t* record, const char* source) const {
  logRecord(record);
  // Floats in the record: the two touches at bytes 8 and 16, the scale at 24 and the velocity at
  // 28. The velocity is only logged.
  const double velocity = QXEventFloat(record, 28);
  const double scale = QXEventFloat(record, 24);
  if (flavor_ == 1) {
    logRecordLine(fmt::format("TovelFlavor {} velocity:{:2.2f} scale:{:2.2f}", source, velocity, scale));
    return;
  }
  const auto a = QXGestureDisplayPoint(screenSelection(), record, 8);
  const auto b = QXGestureDisplayPoint(screenSelection(), record, 16);
  logRecordLine(fmt::format("{} A={{{}, {}}} B={{{}, {}}} velocity:{:2.2f} scale:{:2.2f}", source, a.x, a.y, b.x, b.y,
                            velocity, scale));
}

void QXTrackpadPinchUnit::__pinchBegin(const std::uint8_t* record) {
  __debugLogEvent(record, "pinchBegin");
  // The pointer moves before the magnify begins, so that the gesture applies at the pinch's place.
  environment_.tap->postMouse(QXMouseMovedEvent(__displayLocationForEvent(record)));
  post(QXPinchBeginEvent());
  startFrameTimer(tuning().frameRate, [this] { __sendQueuedDelta(); });
  // The begin record is also handled as a move measured from scale 1, so what it already carries
  // is not lost: scale 1.05 with multiplier 2 queues 0.1.
  prevScale_ = 1;
  queuedDelta_ = 0;
  __pinchMoved(record);
}

void QXTrackpadPinchUnit::__pinchMoved(const std::uint8_t* record) {
  __debugLogEvent(record, "pinchMoved");
  const double scale = QXEventFloat(record, 24);
  // With multiplier 1, scales 1.0, 1.2 and 1.5 queue 0.2 and then 0.3. Changes between two timer
  // ticks add up, and opposite ones cancel.
  queuedDelta_ += (scale - prevScale_) * tuning().multiplier;
  if (!hasFrameTimer()) __sendQueuedDelta();
  prevScale_ = scale;
}

void QXTrackpadPinchUnit::__sendQueuedDelta() {
  if (queuedDelta_ == 0) return;
  post(QXPinchChangedEvent(queuedDelta_));
  queuedDelta_ = 0;
}

void QXTrackpadPinchUnit::__pinchEnd(const std::uint8_t* record) {
  __debugLogEvent(record, "pinchEnd");
  // Finished before the end gesture, so that no timed change follows it. The end record's own
  // scale is not queued.
  finishFrameTimer();
  post(QXPinchEndEvent());
}

}  // namespace app::event_rendering
