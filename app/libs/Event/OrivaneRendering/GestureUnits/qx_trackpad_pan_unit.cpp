/*
 * Turns pan records into scroll events on the tap. The begin record stores the starting position,
 * each moved record adds its distance to a queue, and __sendQueuedDelta drains that queue, either
 * from the frame timer or directly when there is none. The end record uses the velocity left by
 * the last moved record to start the momentum. Flavor 1 works in the record's own units and takes
 * the scroll's location from the pointer; other flavors convert to display points.
 */
#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_trackpad_pan_unit.h"

#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_trackpad_helper.h"
#include "app/libs/Event/OrivaneRendering/qx_event_struct.h"

namespace app::event_rendering {

using framework::foundation::CGPoint;
using framework::foundation::QXLogLevel;

namespace {

CGPoint raw(const std::uint8_t* record, std::size_t offset) {
  return {QXEventFloat(record, offset), QXEventFloat(record, offset + 4)};
}

}  // namespace

QXTrackpadPanUnit::QXTrackpadPanUnit(QXGestureUnitEnvironment environment)
    : QXGestureRenderUnit(std::move(environment), {21, 22, 23, 1, 7, 4, 24}) {}

void QXTrackpadPanUnit::post(const QXGestureEventRef& event) const {
  if (!event) {
    log_.write(QXLogLevel::Error, "gesture event is nil");
    return;
  }
  environment_.tap->postGesture(*event);
}

void QXTrackpadPanUnit::post(platform::coregraphics::TrackpadScroll scroll) const {
  // The scroll is a by-value copy, so clearing its phase does not affect the caller.
  if (disableScrollPhases_) scroll.scrollPhase = 0;
  environment_.tap->postScroll(scroll);
}

void QXTrackpadPanUnit::renderEvent(const std::uint8_t* record) {
  QXStopMomentum(*environment_.momentum);
  switch (QXEventType(record)) {
    case 21: __panBegin(record); break;
    case 22: __panMoved(record); break;
    case 23: __panEnded(record); break;
    default: break;
  }
}

void QXTrackpadPanUnit::__panBegin(const std::uint8_t* record) {
  logRecord(record);
  CGPoint p = QXGestureDisplayPoint(screenSelection(), record, 8);
  if (flavor_ == 1 && environment_.pointerLocation) {
    const auto [x, y] = environment_.pointerLocation();
    p = {x, y};
  }
  if (!tuning().disableBeginEndGestureEvents) post(QXPanBeginEvent());
  auto began = QXScrollBeganEvent();
  if (tuning().silentPanBegin) began.scrollPhase = 0;
  const auto at = QXRoundedPoint(p);
  began.location = std::pair{at.x, at.y};
  post(began);
  // Must be in the units __panMoved will use, or the first difference would be a jump: raw record
  // values for flavor 1, display points otherwise.
  prevPanPosition_ = flavor_ == 1 ? raw(record, 8) : at;
  prevPanVelocity_ = queuedDelta_ = {0, 0};
  startFrameTimer(tuning().frameRate, [this] { __sendQueuedDelta(); });
}

void QXTrackpadPanUnit::__panMoved(const std::uint8_t* record) {
  CGPoint p;
  CGPoint v;
  if (flavor_ == 1) {
    p = raw(record, 8);
    v = raw(record, 24);
  } else {
    p = QXGestureDisplayPoint(screenSelection(), record, 8);
    // Without a screen selection the frame is empty, the velocity becomes zero and the pan ends
    // without speed.
    const auto frame = screenSelection() ? screenSelection()->displayEventFrame() : framework::foundation::CGRect{};
    const auto velocity = raw(record, 24);
    v = {velocity.x * frame.size.width, velocity.y * frame.size.height};
  }
  const double multiplier = tuning().multiplier;
  queuedDelta_.x += multiplier * (p.x - prevPanPosition_.x);
  queuedDelta_.y += multiplier * (p.y - prevPanPosition_.y);
  if (!hasFrameTimer()) __sendQueuedDelta();
  prevPanPosition_ = p;
  prevPanVelocity_ = v;
}

void QXTrackpadPanUnit::__sendQueuedDelta() {
  // Only whole points are sent and the rest stays queued: 2.6 sends 3 and leaves -0.4, so a
  // further 0.6 makes 0.2 and sends nothing yet.
  const auto d = QXRoundedPoint(queuedDelta_);
  if (d.x == 0 && d.y == 0) return;
  post(QXScrollChangedEvent(d.x, d.y));
  queuedDelta_.x -= d.x;
  queuedDelta_.y -= d.y;
}

void QXTrackpadPanUnit::__panEnded(const std::uint8_t*) {
  // Finished before the ended scroll is posted, so that no timed change can come after it.
  finishFrameTimer();
  if (flavor_ != 1) {
    prevPanVelocity_.x *= tuning().multiplier;
    prevPanVelocity_.y *= tuning().multiplier;
  }
  QXMomentumCallback callback;
  if (!tuning().disableMomentumScrolling) {
    // Holds the tap itself and not this unit, since the tail runs on after the pan and may outlast
    // the unit. Its steps go to the tap directly, without passing through post().
    callback = [tap = environment_.tap](const platform::coregraphics::TrackpadScroll& step) { tap->postScroll(step); };
  }
  post(QXScrollEndedEvent(*environment_.momentum, std::move(callback), prevPanVelocity_.x, prevPanVelocity_.y,
                          tuning().frameRate));
  if (!tuning().disableBeginEndGestureEvents) post(QXPanEndEvent());
}

}  // namespace app::event_rendering
