/*
 * Pans by holding the space bar and dragging with the left button. Begin (21) only notes the time;
 * the first moved record (22) after the hold presses the key and button, and later ones drag. End
 * (23) releases both and clears the state for the next gesture. A gesture that ends before the
 * press posts nothing.
 */
#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_space_key_pan_unit.h"

#include <fmt/format.h>

#include "app/libs/Event/OrivaneRendering/qx_event_struct.h"

namespace app::event_rendering {

namespace cg = platform::coregraphics;
using framework::foundation::QXLogLevel;

namespace {
constexpr platform::dispatch::Duration kHoldBeforeBegin = std::chrono::milliseconds(100);
}  // namespace

QXSpaceKeyPanUnit::QXSpaceKeyPanUnit(QXGestureUnitEnvironment environment)
    : QXGestureRenderUnit(std::move(environment), {21, 22, 23}) {}

void QXSpaceKeyPanUnit::renderEvent(const std::uint8_t* record) {
  logRecord(record);
  switch (QXEventType(record)) {
    case 21: __spacePanBeginRenderEvent(record); break;
    case 22: __spacePanContinueRenderEvent(record); break;
    case 23: __spacePanEndRenderEvent(record); break;
    default: break;
  }
}

void QXSpaceKeyPanUnit::__spacePanBeginRenderEvent(const std::uint8_t*) { beginDate_ = environment_.clock->now(); }

void QXSpaceKeyPanUnit::__spacePanContinueRenderEvent(const std::uint8_t* record) {
  if (beginSent_) {
    __sendMouseEvent(record, cg::MouseEventKind::LeftMouseDragged);
    return;
  }
  // A record at exactly 100 ms still waits; the first one later than that starts the drag at its
  // own point. Without a begin record there is no date and nothing starts.
  if (!beginDate_ || environment_.clock->now() - *beginDate_ <= kHoldBeforeBegin) return;
  // The key goes down before the button, so the program sees the press as a pan and not as an
  // ordinary click or drag.
  __sendSpaceEvent(kQXKeyStateDown);
  __sendMouseEvent(record, cg::MouseEventKind::LeftMouseDown);
  __waitForMouseButtonDown(true);
  beginSent_ = true;
}

void QXSpaceKeyPanUnit::__spacePanEndRenderEvent(const std::uint8_t* record) {
  if (beginSent_) {
    // Released in reverse order: the key stays down until the button is up or the wait gives up,
    // so the drag does not finish without it.
    __sendMouseEvent(record, cg::MouseEventKind::LeftMouseUp);
    __waitForMouseButtonDown(false);
    __sendSpaceEvent(kQXKeyStateUp);
  }
  beginDate_.reset();
  beginSent_ = false;
}

void QXSpaceKeyPanUnit::__sendSpaceEvent(std::uint32_t keyState) {
  if (environment_.key != nullptr) environment_.key->postKeyCode(kQXPanKeyCode, keyState);
}

void QXSpaceKeyPanUnit::__sendMouseEvent(const std::uint8_t* record, cg::MouseEventKind type) {
  environment_.tap->postMouse(QXTapMouseEvent(type, QXGestureDisplayPoint(screenSelection(), record, 8)));
}

bool QXSpaceKeyPanUnit::__isMouseButtonDown() const {
  return environment_.buttons && environment_.buttons->left_button_down();
}

// Polls until the button state matches and returns whether it did. Both callers ignore the result
// and carry on, so a timeout delays the gesture but does not cancel it.
bool QXSpaceKeyPanUnit::__waitForMouseButtonDown(bool down) {
  if (!environment_.buttons || !environment_.stepper.now || !environment_.stepper.runFor) return false;
  const auto start = environment_.stepper.now();
  // The state is tested before the time limit, so a button already in the wanted state returns
  // true without a step.
  while (__isMouseButtonDown() != down) {
    // A refused post or a button the user holds would otherwise hold the main thread for good.
    if (environment_.stepper.now() - start >= kQXMouseButtonWaitLimit) {
      log_.write(QXLogLevel::Warn, fmt::format("The left mouse button did not go {} within 80 ms; going on",
                                               down ? "down" : "up"));
      return false;
    }
    environment_.stepper.runFor(kQXKeyWaitStep);
  }
  return true;
}

}  // namespace app::event_rendering
