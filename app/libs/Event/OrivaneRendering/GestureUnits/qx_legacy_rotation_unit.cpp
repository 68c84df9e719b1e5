/*
 * Adds up the angle changes of a rotation and turns threshold crossings into single scroll steps.
 * Begin (48) places the pointer and presses the keys before the first step can be posted, moved
 * records (49) only add their angle, and end (50) releases what begin pressed. The running angle
 * is the only state and starts from zero in each gesture.
 */
#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_legacy_rotation_unit.h"

#include <cmath>

#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_trackpad_events.h"
#include "app/libs/Event/OrivaneRendering/qx_event_struct.h"
#include "app/libs/Keyboard/Common/qx_key_code.h"

namespace app::event_rendering {

QXLegacyRotationUnit::QXLegacyRotationUnit(QXGestureUnitEnvironment environment)
    : QXGestureRenderUnit(std::move(environment), {48, 49, 50}) {}

void QXLegacyRotationUnit::renderEvent(const std::uint8_t* record) {
  logRecord(record);
  switch (QXEventType(record)) {
    case 48: __rotationBegin(record); break;
    case 49: __rotationMoved(record); break;
    case 50: __rotationEnded(record); break;
    default: break;
  }
}

void QXLegacyRotationUnit::__rotationBegin(const std::uint8_t* record) {
  currentAngle_ = 0;
  environment_.tap->postMouse(QXTapMouseEvent(platform::coregraphics::MouseEventKind::MouseMoved,
                                              QXGestureDisplayPoint(screenSelection(), record, 8)));
  if (environment_.cursor) environment_.cursor->hide();
  if (environment_.key != nullptr) {
    environment_.key->postModifierKey(keyboard::kQXShiftFlag, true);
    environment_.key->postKeyCode(kQXPanKeyCode, kQXKeyStateDown);
  }
  // The begin record has an angle change of its own, which counts like that of a moved record; the
  // keys are already down in case it posts a step.
  __rotateIfNeededWithEvent(record);
}

void QXLegacyRotationUnit::__rotationMoved(const std::uint8_t* record) { __rotateIfNeededWithEvent(record); }

void QXLegacyRotationUnit::__rotationEnded(const std::uint8_t*) {
  currentAngle_ = 0;
  if (environment_.key != nullptr) {
    environment_.key->postModifierKey(keyboard::kQXShiftFlag, false);
    environment_.key->postKeyCode(kQXPanKeyCode, kQXKeyStateUp);
  }
  if (environment_.cursor) environment_.cursor->show();
}

void QXLegacyRotationUnit::__rotateIfNeededWithEvent(const std::uint8_t* record) {
  const float old = currentAngle_;
  // The sum is kept up even when the zero threshold below prevents any step.
  currentAngle_ = old + QXEventFloat(record, 16);
  // Without a threshold every quotient is infinite or not a number: no step.
  if (tuning().threshold == 0) return;
  const auto threshold = static_cast<float>(tuning().threshold);
  // Compares whole thresholds before and after the record. With a threshold of 5, going from 4 to
  // 6 changes 0 to 1 and turns left once; from 4 to -4 both quotients truncate to 0 and nothing is
  // posted.
  const float i = std::trunc(old / threshold);
  const float j = std::trunc(currentAngle_ / threshold);
  if (i < j) {
    __rotateLeft();
  } else if (i > j) {
    __rotateRight();
  }
}

void QXLegacyRotationUnit::__postScrollWheelEvent(std::int32_t pixels) {
  // One turn step to the program, whatever its pixels.
  auto scroll = QXCreateTrackpadScrollEvent(0, 0, 0, pixels);
  scroll.stepping = true;
  environment_.tap->postScroll(scroll);
}

}  // namespace app::event_rendering
