/*
 * Turns rotation records into a pointer move and rotate gestures on the tap. It keeps no angle of
 * its own and uses no frame timer: each moved record already holds a change and gives one event at
 * once, even when that change is zero. An event the platform refuses is logged and skipped, and
 * the gesture goes on.
 */
#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_trackpad_rotation_unit.h"

#include "app/libs/Event/OrivaneRendering/qx_event_struct.h"

namespace app::event_rendering {

using framework::foundation::QXLogLevel;

QXTrackpadRotationUnit::QXTrackpadRotationUnit(QXGestureUnitEnvironment environment)
    : QXGestureRenderUnit(std::move(environment), {48, 49, 50}) {}

void QXTrackpadRotationUnit::post(const QXGestureEventRef& event) const {
  if (!event) {
    log_.write(QXLogLevel::Error, "trackpad rotation event is nil");
    return;
  }
  environment_.tap->postGesture(*event);
}

void QXTrackpadRotationUnit::renderEvent(const std::uint8_t* record) {
  switch (QXEventType(record)) {
    case 48: __rotationBegin(record); break;
    case 49: __rotationMoved(record); break;
    case 50: __rotationEnded(record); break;
    default: break;
  }
}

void QXTrackpadRotationUnit::__rotationBegin(const std::uint8_t* record) {
  logRecord(record);
  // Moves the pointer first, so that the rotation applies where the fingers are.
  environment_.tap->postMouse(QXMouseMovedEvent(QXGestureDisplayPoint(screenSelection(), record, 8)));
  post(QXRotationBeginEvent());
}

void QXTrackpadRotationUnit::__rotationMoved(const std::uint8_t* record) {
  logRecord(record);
  post(QXRotationChangedEvent(QXEventFloat(record, 16)));
}

void QXTrackpadRotationUnit::__rotationEnded(const std::uint8_t* record) {
  logRecord(record);
  post(QXRotationEndEvent());
}

}  // namespace app::event_rendering
