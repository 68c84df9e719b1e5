/*
 * Converts mouse records into CoreGraphics events and posts them through a context whose empty
 * fields are filled once, at construction. For each record the location is settled first, then
 * button number, event number and click state, and last comes the post. Event numbers and drag
 * marks live in state shared by all units, so building an event changes what later events get. The
 * location helpers are free functions that take the unit, its log and the record.
 */
#include "app/libs/Event/OrivaneRendering/qx_mouse_unit.h"

#include <algorithm>
#include <cmath>

#include "app/libs/Event/OrivaneRendering/qx_event_struct.h"
#include "app/libs/Event/OrivaneRendering/qx_pen_unit.h"

namespace app::event_rendering {

namespace cg = platform::coregraphics;
using framework::foundation::CGPoint;
using framework::foundation::QXLogLevel;

QXPointerPosting QXPointerPosting::resolved() const {
  QXPointerPosting out = *this;
  if (!out.tap) out.tap = &QXMacEventCenter::sharedCenter().HIDTap();
  if (!out.modifierFlags) {
    // Runs for each event, so the flags are those in force when the event is built, from software
    // and hardware keys together.
    out.modifierFlags = [] {
      const auto& key = QXMacEventCenter::sharedCenter().HIDKey();
      return static_cast<std::uint64_t>(key.activeSoftwareModifierKeys() | key.activeHardwareModifierKeys());
    };
  }
  // The now function decides whether a stepper was given; one that has only runFor is replaced
  // whole.
  if (!out.stepper.now) out.stepper = QXProgramMainQueueStepper();
  if (!out.frontmost) out.frontmost = [] { return &QXFrontmostApp::sharedFrontmostApp(); };
  return out;
}

bool QXPointerPosting::frontmostIs(bool (QXFrontmostApp::*predicate)() const) const {
  // Both a missing source and a source that knows no application count as no match.
  const auto* app = frontmost ? frontmost() : nullptr;
  return app != nullptr && (app->*predicate)();
}

std::optional<CGPoint> QXRecordLocation(QXOrivaneEventRenderUnit& unit, const std::uint8_t* record, bool relative,
                                        const framework::foundation::QXLogWriter& log) {
  const double x = QXEventFloat(record, 8), y = QXEventFloat(record, 12);
  // Must come before any clamping, which would turn a NaN into 1 and so into a plausible point at
  // the edge.
  if (!std::isfinite(x) || !std::isfinite(y)) {
    log.write(QXLogLevel::Error, "location is not finite: " + QXStringFromEvent(record));
    return std::nullopt;
  }
  // Mode 5 wins over the relative argument and is neither clamped nor kept on a screen.
  if (QXEventByte(record, 16) == 5) return CGPoint{x, y};
  if (relative) {
    const auto [px, py] = unit.currentMouseLocation();
    // With the pointer at (100, 50), a record of (5, -3) asks for (105, 47), which is then held to
    // the screens.
    const auto [cx, cy] = unit.constrainLocation({px + x, py + y});
    return CGPoint{cx, cy};
  }
  // Only this mapping needs a selection; the two above work without one.
  if (!unit.screenSelection()) return std::nullopt;
  return QXFinitePoint(unit.screenSelection()->displayEventPointFromNormalizedPoint(QXClampedNormalizedPoint(record)),
                       record, log);
}

std::optional<CGPoint> QXFinitePoint(CGPoint point, const std::uint8_t* record, const framework::foundation::QXLogWriter& log) {
  if (std::isfinite(point.x) && std::isfinite(point.y)) return point;
  log.write(QXLogLevel::Error, "the selection maps to no finite point: " + QXStringFromEvent(record));
  return std::nullopt;
}

QXMouseUnit::QXMouseUnit(QXPointerPosting posting, framework::foundation::QXLogSink sink)
    : QXOrivaneEventRenderUnit(nullptr, {}, std::move(sink)), posting_(posting.resolved()) {
  setStepper(posting_.stepper);
}

void QXMouseUnit::renderMouseMovedWithLocation(const QXPointerPosting& posting, CGPoint location, double subtype,
                                               QXTilt tilt, float barrelRotation) {
  cg::PostedCGEvent event{cg::MouseEventKind::MouseMoved, location.x, location.y, 0, posting.modifierFlags(), {}};
  event.fields[cgfield::Subtype] = subtype;
  // A move takes the current number and starts no new one.
  event.fields[cgfield::MouseEventNumber] = static_cast<double>(currentMouseEventNumber());
  event.fields[cgfield::TiltX] = tilt.x;
  event.fields[cgfield::TiltY] = tilt.y;
  event.fields[cgfield::Rotation] = barrelRotation;
  posting.post(event);
}

void QXMouseUnit::__postMouseMovedWithLocation(CGPoint location, double) {
  cg::PostedCGEvent event{cg::MouseEventKind::MouseMoved, location.x, location.y, 0, posting_.modifierFlags(), {}};
  event.fields[cgfield::MouseEventNumber] = static_cast<double>(currentMouseEventNumber());
  posting_.post(event);
}

std::uint32_t QXMouseUnit::__cgEventTypeForEventType(std::uint8_t type) const {
  switch (type) {
    // 5 is the CoreGraphics mouse-moved type, so hover records and plain moves end up as the same
    // kind of event.
    case 7: case 8: case 9: case 10: return 5;
    case 11: return kCGEventLeftMouseDown;
    case 12: return kCGEventLeftMouseDragged;
    case 13: return kCGEventLeftMouseUp;
    case 14: return kCGEventOtherMouseDown;
    case 15: return kCGEventOtherMouseDragged;
    case 16: return kCGEventOtherMouseUp;
    case 17: return kCGEventRightMouseDown;
    case 18: return kCGEventRightMouseDragged;
    case 19: return kCGEventRightMouseUp;
    default:
      log_.write(QXLogLevel::Error, "Unknwown eventType: " + std::to_string(type));
      // 0 tells the caller that there is no event to build.
      return 0;
  }
}

std::uint32_t QXMouseUnit::__mouseButtonForEventType(std::uint8_t type, std::uint8_t button) {
  if (type >= 17 && type <= 19) return 1;
  // CoreGraphics counts left as 0, right as 1 and the middle button as 2. A record of type 14 with
  // button 0 therefore becomes button 2, while button 4 stays 4.
  if (type >= 14 && type <= 16) return button == 0 ? 2 : button;
  return 0;
}

std::optional<cg::PostedCGEvent> QXMouseUnit::__createMouseEventOfType(std::uint8_t type, CGPoint location,
                                                                       std::uint8_t clickCount, std::uint8_t button) {
  const auto cgType = __cgEventTypeForEventType(type);
  // Leaves before the shared numbers and drag marks are touched. Past this point each call should
  // lead to one posted event, because a down uses up a number and an up clears its button's state.
  if (cgType == 0) return std::nullopt;
  const auto mouseButton = __mouseButtonForEventType(type, button);
  cg::PostedCGEvent event{static_cast<cg::MouseEventKind>(cgType), location.x, location.y, mouseButton,
                          posting_.modifierFlags(), {}};
  event.fields[cgfield::MouseEventNumber] =
      static_cast<double>(mouseEventNumberForCGEventType(cgType, 0, mouseButton));
  // Illustrator takes a right-button down with a click state as a double click.
  if (!(type == 17 && posting_.frontmostIs(&QXFrontmostApp::isIllustrator))) {
    // Counts of 0 and 1 both ask for a single click and 3 stays 3; the release after a drag still
    // comes out as 0.
    event.fields[cgfield::ClickState] =
        static_cast<double>(clickStateForCGEventType(cgType, 0, mouseButton, clickCount < 2 ? 1 : clickCount));
  }
  return event;
}

void QXMouseUnit::renderScroll(const std::uint8_t* record) {
  // The phases (bytes 28, 29) have no counterpart in the window system's wheel clicks.
  posting_.tap->postScrollEvent(cg::PostedScroll{QXEventInt16(record, 26), QXEventInt16(record, 24)});
}

void QXMouseUnit::renderEvent(const std::uint8_t* record) {
  // The base only logs a missing selection; rendering goes on, since relative and mode 5 records
  // need none.
  QXOrivaneEventRenderUnit::renderEvent(record);
  const auto type = QXEventType(record);
  const auto mode = QXEventByte(record, 16);
  // Mode 4 is relative whatever the configuration says, while mode 0 follows the setting the
  // engine passed on.
  const auto location = QXRecordLocation(*this, record, mode == 4 || (mode == 0 && mouseIsRelative()), log_);
  if (!location) return;
  const auto clickCount = QXEventByte(record, 24);
  // Right and other button downs are preceded by a proximity start at the same point, so it has to
  // be posted before the down below.
  if (type == 17 || type == 14) {
    QXPenUnit::renderProximityStartWithLocation(posting_, *location, {}, 0, kQXPointerTypeCursor,
                                                clickCount == 2 ? 2 : 1, true);
  }
  // Scroll records leave here because type 20 has no entry in the event type table. They still
  // need a usable location to get this far.
  if (type == 20) {
    renderScroll(record);
    return;
  }
  const auto event = __createMouseEventOfType(type, *location, clickCount, QXEventByte(record, 25));
  if (!event) {
    log_.write(QXLogLevel::Error, "Failed to render: " + QXStringFromEvent(record));
    return;
  }
  posting_.post(*event);
}

}  // namespace app::event_rendering
