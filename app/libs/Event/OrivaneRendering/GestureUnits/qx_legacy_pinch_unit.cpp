/*
 * Zooms by posting scroll steps between a begin record (24) and an end record (26). Begin stores
 * the finger distance that the scale of every moved record (25) is divided by, so a begin has to
 * come first. End undoes the key press and the cursor hiding that begin made.
 */
#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_legacy_pinch_unit.h"

#include <algorithm>
#include <cmath>

#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_trackpad_events.h"
#include "app/libs/Event/OrivaneRendering/qx_event_struct.h"
#include "framework/Foundation/qx_geometry.h"

namespace app::event_rendering {

using framework::foundation::QXDistance;

QXLegacyPinchUnit::QXLegacyPinchUnit(QXGestureUnitEnvironment environment)
    : QXGestureRenderUnit(std::move(environment), {24, 25, 26}) {}

void QXLegacyPinchUnit::renderEvent(const std::uint8_t* record) {
  logRecord(record);
  switch (QXEventType(record)) {
    case 24: __pinchBeginRenderEvent(record); break;
    case 25: __pinchContinueRenderEvent(record); break;
    case 26: __pinchEndRenderEvent(record); break;
    default: break;
  }
}

void QXLegacyPinchUnit::__pinchBeginRenderEvent(const std::uint8_t* record) {
  const auto a = QXGestureDisplayPoint(screenSelection(), record, 8);
  const auto b = QXGestureDisplayPoint(screenSelection(), record, 16);
  beginDistance_ = QXDistance(a, b);
  const auto centre = framework::foundation::QXMidPoint(a, b);
  // The pointer goes midway between the fingers before any scroll, so the zoom acts on what lies
  // there.
  environment_.tap->postMouse(QXTapMouseEvent(platform::coregraphics::MouseEventKind::MouseMoved, centre));
  lastScale_ = 1;
  if (environment_.cursor) environment_.cursor->hide();
  if (environment_.key != nullptr) environment_.key->postModifierKey(tuning().modifierKey, true);
}

void QXLegacyPinchUnit::__pinchContinueRenderEvent(const std::uint8_t* record) {
  const auto a = QXGestureDisplayPoint(screenSelection(), record, 8);
  const auto b = QXGestureDisplayPoint(screenSelection(), record, 16);
  const double scale = QXDistance(a, b) / beginDistance_;
  const double d = scale - lastScale_;
  // Stored even when no step results, so each change is measured from the record before. With 200
  // points at begin, 206 gives scale 1.03 and step 1; 205 next gives 1.025, a change of -0.005 and
  // step 0.
  lastScale_ = scale;
  const int step = d > 0.01 ? 1 : (d < -0.01 ? -1 : 0);
  // The held modifier stands for the scroll's flags; each event is one zoom step to the program.
  auto scroll = QXCreateTrackpadScrollEvent(0, 0, 0, std::trunc(tuning().multiplier * step));
  scroll.stepping = true;
  environment_.tap->postScroll(scroll);
}

void QXLegacyPinchUnit::__pinchEndRenderEvent(const std::uint8_t*) {
  // The modifier is read from the tuning again, so it must still be the one begin pressed for the
  // same key to be released.
  if (environment_.key != nullptr) environment_.key->postModifierKey(tuning().modifierKey, false);
  if (environment_.cursor) environment_.cursor->show();
}

}  // namespace app::event_rendering
