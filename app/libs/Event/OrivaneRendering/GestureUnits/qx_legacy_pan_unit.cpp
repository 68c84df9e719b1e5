/*
 * Turns pan records into one pointer move and then pixel scrolls on the tap. A begin record (21)
 * places the pointer first, because scrolls go to whatever lies under it. Each moved record (22)
 * carries both its current and its earlier point, so the unit keeps no state between records.
 */
#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_legacy_pan_unit.h"

#include <cmath>

#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_trackpad_events.h"
#include "app/libs/Event/OrivaneRendering/qx_event_struct.h"

namespace app::event_rendering {

QXLegacyPanUnit::QXLegacyPanUnit(QXGestureUnitEnvironment environment)
    : QXGestureRenderUnit(std::move(environment), {21, 22}) {}

void QXLegacyPanUnit::renderEvent(const std::uint8_t* record) {
  logRecord(record);
  switch (QXEventType(record)) {
    case 21: __panBeginRenderEvent(record); break;
    case 22: __panRenderEvent(record); break;
    default: break;
  }
}

void QXLegacyPanUnit::__panBeginRenderEvent(const std::uint8_t* record) {
  environment_.tap->postMouse(QXTapMouseEvent(platform::coregraphics::MouseEventKind::MouseMoved,
                                              QXGestureDisplayPoint(screenSelection(), record, 8)));
}

void QXLegacyPanUnit::__panRenderEvent(const std::uint8_t* record) {
  const auto c = QXGestureDisplayPoint(screenSelection(), record, 8);
  const auto p = QXGestureDisplayPoint(screenSelection(), record, 16);
  // Going from 100 to 105.7 scrolls 5 and going back scrolls -6; the fraction is not carried into
  // the next record.
  const float dx = std::floor(static_cast<float>(c.x - p.x));
  const float dy = std::floor(static_cast<float>(c.y - p.y));
  if (dx == 0 && dy == 0) return;
  environment_.tap->postScroll(QXCreateTrackpadScrollEvent(0, 0, dx, dy));
}

}  // namespace app::event_rendering
