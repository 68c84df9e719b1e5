/*
 * Turns pen, eraser and hover records into posted mouse, tablet-point and proximity events.
 * renderEvent renders a record at once or, while the rate clock runs, queues a copy that a later
 * tick hands to __renderEvent, which finds the point and branches on the record type.
 * lastEventInfo_ describes the previous record and drives mouse deltas, the proximity decision and
 * the tap check, so it is updated only after a record has been handled. Two timers delay work: an
 * up too soon after its down is held, and the proximity end waits so that a following down or
 * hover start can cancel it.
 */
#include "app/libs/Event/OrivaneRendering/qx_pen_unit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_drawing_system.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "app/libs/SelectionManager/qx_selection_manager.h"
#include "platform/coregraphics/cursor_visibility.h"

namespace app::event_rendering {

namespace cg = platform::coregraphics;
using framework::foundation::CGPoint;
using framework::foundation::QXLogLevel;
using namespace std::chrono_literals;

namespace {

constexpr double kRadiansToDegrees = 57.29577951308232;
// Shortest time in seconds between posting a down and its up; an up that comes sooner, with no
// drag between, is held back until then.
constexpr double kTapUpMinimum = 0.03;

// duration_cast drops whatever is finer than the queue's duration type can hold.
platform::dispatch::Duration seconds(double s) {
  return std::chrono::duration_cast<platform::dispatch::Duration>(std::chrono::duration<double>(s));
}

// The proximity fields that name the tablet and the pointer.
void setProximityFields(cg::PostedCGEvent& event, std::int32_t pointerType, bool enterProximity) {
  // The ids are constants, so the event that enters proximity, its companion mouse move and the
  // later leaving event all name one tablet; only the pointer type and the enter flag vary.
  event.fields[cgfield::CapabilityMask] = 0x7FFFFFFF;
  event.fields[cgfield::EnterProximity] = enterProximity ? 1 : 0;
  event.fields[cgfield::PointerType] = pointerType;
  event.fields[cgfield::SystemTabletID] = 1;
  event.fields[cgfield::PointerSerial] = 578843249;
  event.fields[cgfield::UniqueID] = 4582773633348209.0;
  event.fields[cgfield::VendorID] = 45750640;
  event.fields[cgfield::TabletID] = 45750641;
  event.fields[cgfield::SourceState] = 1;
}

}  // namespace

QXPenUnit::QXPenUnit(QXPenUnitEnvironment environment, framework::foundation::QXLogSink sink)
    : QXOrivaneEventRenderUnit(nullptr, {}, std::move(sink)), environment_(std::move(environment)) {
  // Resolved first, because the stepper taken from it next serves both the pauses and now().
  environment_.posting = environment_.posting.resolved();
  setStepper(environment_.posting.stepper);
  if (!environment_.mainQueue) environment_.mainQueue = platform::dispatch::main_queue();
  if (!environment_.userDefaults) environment_.userDefaults = platform::foundation::standardUserDefaults();
  // The hooks below get process-wide defaults so that the handlers can call them without a check.
  // While there is no drawing system, the cursor counts as not to be hidden.
  if (!environment_.hideCursorEnabled) {
    environment_.hideCursorEnabled = [] {
      const auto& drawing = runtime_system::TRGlobal::globalSystem().drawing();
      return drawing && drawing->hideCursorEnabled();
    };
  }
  if (!environment_.setCursorVisible) {
    environment_.setCursorVisible = [](bool visible) { cg::set_main_display_cursor_visible(visible); };
  }
  if (!environment_.currentSelection) {
    environment_.currentSelection = [] { return selection_manager::QXSelectionManager::shared().screenSelection(); };
  }
}

// The timers' callbacks capture this, so both are cancelled here. The clock tick has no stored
// handle to cancel; it ends because its weak reference to alive_ has expired.
QXPenUnit::~QXPenUnit() {
  if (delayedProximityEndTimer_) delayedProximityEndTimer_->cancel();
  if (pendingTapUpTimer_) pendingTapUpTimer_->cancel();
}

// Only the difference between two readings is used, to time a tap.
double QXPenUnit::now() const {
  return std::chrono::duration<double>(environment_.posting.stepper.now().time_since_epoch()).count();
}

// No Linux program carries Clip Studio's id, so its settings database is never read here.
bool QXPenUnit::clipStudioRawInput() const {
  const auto* app = environment_.posting.frontmost ? environment_.posting.frontmost() : nullptr;
  if (app == nullptr || !app->isClipStudio()) return false;
  log_.write(QXLogLevel::Info, "Clip Studio version " + app->bundleVersion().value_or("(null)") +
                                   " does not have 'Raw Input' setting available");
  return false;
}

// Restarts the clock on every call, even for an unchanged rate, and so drops the records still
// queued.
void QXPenUnit::setTuning(const QXRenderUnitTuning& tuning) {
  QXOrivaneEventRenderUnit::setTuning(tuning);
  setClockRate(tuning.clockRate);
}

void QXPenUnit::setClockRate(std::int64_t rate) {
  clockRunning_ = false;
  // A tick already posted cannot be cancelled, as its handle is not kept. It carries the old
  // generation, finds that it no longer matches and ends its chain, so two clocks do not run side
  // by side.
  ++clockGeneration_;
  bufferedEvents_.clear();
  if (rate > 0 && clipStudioRawInput()) {
    log_.write(QXLogLevel::Info, "Pen rate control disabled due to Clip Studio settings");
    rate = 0;
  }
  // A rate of 0 makes startClock return at once, and renderEvent then renders directly.
  if (rate > 0 && environment_.userDefaults->boolForKey(kDisablePenRateControlKey)) {
    log_.write(QXLogLevel::Info, "Pen rate control disabled from user defaults");
    rate = 0;
  }
  clockRate_ = rate;
  startClock();
}

void QXPenUnit::startClock() {
  // The clock stays off before the override is even read, so the override can change a positive
  // rate but not switch the clock on: configured 120 with override 200 gives 200, while configured
  // 0 with override 200 stays unclocked.
  if (clockRate_ <= 0) return;
  const auto override = environment_.userDefaults->integerForKey(kPenClockRateOverrideKey);
  if (override > 0 && override != clockRate_) {
    clockRate_ = override;
    log_.write(QXLogLevel::Info, "Overriding pen clock rate from user defaults: " + std::to_string(override));
  }
  log_.write(QXLogLevel::Info, "Starting pen event rendering clock at " + std::to_string(clockRate_) + " Hz");
  clockRunning_ = true;
  scheduleTick(clockGeneration_);
}

// Posts one tick 1/clockRate_ seconds ahead, which is 10 ms at 100 Hz. startClock lets only a rate
// above 0 through, and a tick checks its generation before it reads the rate again, so the
// division never meets 0.
void QXPenUnit::scheduleTick(std::uint64_t generation) {
  environment_.mainQueue->postAfter(seconds(1.0 / static_cast<double>(clockRate_)),
                                    [this, alive = std::weak_ptr<bool>(alive_), generation] {
                                      // alive is tested first, because reading clockGeneration_
                                      // needs the unit to exist still.
                                      if (alive.expired() || generation != clockGeneration_) return;
                                      // Booked before rendering, so that time spent rendering,
                                      // pauses included, does not stretch the period.
                                      scheduleTick(generation);
                                      __renderBufferedEvents();
                                    });
}

void QXPenUnit::__renderBufferedEvents() {
  if (bufferedEvents_.empty()) return;
  // Copied out and popped before rendering, since rendering may pause and let the main queue run;
  // a tick arriving in that pause must not find the same record at the front.
  const auto record = bufferedEvents_.front();
  bufferedEvents_.pop_front();
  __renderEvent(record.data());
}

// Without the clock a record is rendered within this call. With it, records wait their turn, one
// per tick in order of arrival.
void QXPenUnit::renderEvent(const std::uint8_t* record) {
  if (!clockRunning_) {
    __renderEvent(record);
    return;
  }
  // The bytes are read on a later tick, when the caller's buffer may hold something else, so they
  // are copied; a full QXEventStruct must be readable at record.
  QXEventStruct copy;
  std::memcpy(copy.data(), record, copy.size());
  bufferedEvents_.push_back(copy);
}

// Only the exact value 1 means eraser; 0, 2 and 3 all read as pen.
std::int32_t QXPenUnit::__pointerTypeFromStylusFlags(std::uint8_t flags) {
  return flags == 1 ? kQXPointerTypeEraser : kQXPointerTypePen;
}

// Byte 16 selects how the point is mapped. Modes 0, 1, 4 and 5 share QXRecordLocation, with mode 4
// setting its flag; mode 2 is worked out here against the selection's bounds. An empty result
// makes __renderEvent drop the record.
std::optional<CGPoint> QXPenUnit::location(const std::uint8_t* record) {
  const auto mode = QXEventByte(record, 16);
  switch (mode) {
    case 0: case 1: case 4: case 5: return QXRecordLocation(*this, record, mode == 4, log_);
    case 2: {
      const double x = QXEventFloat(record, 8), y = QXEventFloat(record, 12);
      // Tested before clamping, as the clamp would read NaN as 1 and pull an infinity to an edge,
      // turning a broken coordinate into a plausible point.
      if (!std::isfinite(x) || !std::isfinite(y)) return QXRecordLocation(*this, record, false, log_);
      const auto selection = environment_.currentSelection();
      const auto bounds = selection ? selection->displayEventBounds() : framework::foundation::CGRect{};
      const auto p = QXClampedNormalizedPoint(record);
      const double w = bounds.size.width, h = bounds.size.height;
      // Spreads [-1, 1] across the bounds, with y growing upwards in the record and downwards in
      // the result. For an origin of (100, 50) and a size of 800 by 600, (0.5, 0.5) gives x = 100
      // + 400 + 200 = 700 and y = 50 + 300 - 150 = 200; (-1, 1) gives the origin itself.
      return QXFinitePoint({bounds.origin.x + w / 2 + p.x * w / 2, bounds.origin.y + h / 2 - p.y * h / 2}, record, log_);
    }
    default:
      if (auto line = unsupportedModeLimit_.admitted([&] { return "unsupported location mapping mode: " + std::to_string(mode); })) {
        log_.write(QXLogLevel::Error, *line);
      }
      return std::nullopt;
  }
}

void QXPenUnit::__renderEvent(const std::uint8_t* record) {
  QXOrivaneEventRenderUnit::renderEvent(record);
  const auto type = QXEventType(record);
  // Any record but an up first releases a held up, so the old stroke ends before anything newer is
  // posted. This stands before the location test, so a record that is then dropped still releases
  // it. Types 3 and 6 are left out because the up handler ignores an up while one is held.
  if (type != 3 && type != 6) flushPendingTapUp();
  const auto where = location(record);
  if (!where) return;
  // Radians become degrees shifted by half a turn: -pi gives 0, 0 gives 180 and pi/2 gives 270.
  const float rotation = static_cast<float>(QXEventFloat(record, 20) * kRadiansToDegrees + 180);
  const double pressure = QXEventFloat(record, 24);
  const QXTilt tilt{QXEventFloat(record, 28), QXEventFloat(record, 32)};
  // Only an exact 2 counts as a double click; 0, 1 and 3 all become 1.
  const std::int64_t clickCount = QXEventByte(record, 36) == 2 ? 2 : 1;
  std::int32_t pointerType = kQXPointerTypePen;
  // Strokes tell pen from eraser by their type, 1 to 3 against 4 to 6; hover records carry it in
  // byte 39.
  if (type >= 4 && type <= 6) pointerType = kQXPointerTypeEraser;
  if (type >= 7 && type <= 9) pointerType = __pointerTypeFromStylusFlags(QXEventByte(record, 39));

  const auto flags = environment_.posting.modifierFlags();
  switch (type) {
    case 1: case 4:
      if (auto delegate = delegate_.lock()) delegate->penUnitRenderingDownEvent();
      __renderTabletDownEventsAtLocation(*where, pressure, tilt, rotation, pointerType, clickCount);
      break;
    case 2: case 5:
      __renderTabletDrawEventWithState(DrawState::Dragged, *where, tilt, rotation, clickCount, pressure, flags);
      break;
    case 3: case 6:
      __renderTabletUpEventsAtLocation(*where, pressure, tilt, rotation, clickCount, pointerType);
      break;
    case 7: __renderHoverDownEventsAtLocation(*where, pointerType, tilt, rotation); break;
    case 8: __renderHoverEventAtLocation(*where, tilt, rotation); break;
    case 9:
      __renderHoverEventAtLocation(*where, tilt, rotation);
      __setupDelayedProximityEndWithLocation(*where, pointerType, tilt, rotation);
      break;
    default:
      log_.write(QXLogLevel::Error, "Unknown event: " + std::to_string(type));
      return;
  }
  // Written last, because the handlers above compare the new record with the previous one. Dropped
  // and unknown records return earlier and leave it unchanged.
  lastEventInfo_ = {type, pointerType, *where, tilt, rotation};
}

// Takes back a waiting proximity end and tells whether the coming down or hover start needs a
// proximity start. For the same pointer this rests on the last record's type: a down (1 or 4)
// needs none right after a hover end (9), and a hover start (7) needs none right after an up (3 or
// 6). So 9 then 1 gives false, 8 then 1 gives true, and 3 then 7 gives false.
bool QXPenUnit::__proximityStartRequiredForEventType(std::uint8_t type, std::int32_t pointerType) {
  const bool endWasPending = __cancelDelayedProximityEnd();
  const auto last = lastEventInfo_.eventType;
  if (pointerType == lastEventInfo_.pointerType) {
    if (type == 1 || type == 4) return last != 9;
    if (type == 7) return last != 3 && last != 6;
    log_.assertion("false", "only call this method with a Down event type");
    return false;
  }
  // The pointer has changed, for instance from pen to eraser. The waiting end was just cancelled,
  // so it is posted now, with the old pointer's type and last position, before the caller brings
  // the new pointer in.
  if (endWasPending) {
    renderProximityEndWithLocation(environment_.posting, lastEventInfo_.location, lastEventInfo_.tilt,
                                   lastEventInfo_.barrelRotation, lastEventInfo_.pointerType, 0);
  }
  return true;
}

// The order matters: proximity is opened, if needed, and given a 20 ms pause before the down is
// posted.
void QXPenUnit::__renderTabletDownEventsAtLocation(Point location, double pressure, QXTilt tilt, float rotation,
                                                   std::int32_t pointerType, std::int64_t clickCount) {
  if (environment_.hideCursorEnabled()) environment_.setCursorVisible(false);
  if (__proximityStartRequiredForEventType(pointerType == kQXPointerTypeEraser ? 4 : 1, pointerType)) {
    renderProximityStartWithLocation(environment_.posting, location, tilt, rotation, pointerType, clickCount, true);
    sleepBetweenEventPost(20ms);
  }
  __renderTabletDrawEventWithState(DrawState::Down, location, tilt, rotation, clickCount, pressure,
                                   environment_.posting.modifierFlags());
  // Taken after the post, so that the pause above does not count towards the tap minimum.
  lastTabletDownTimestamp_ = now();
}

void QXPenUnit::__renderTabletUpEventsAtLocation(Point location, double pressure, QXTilt tilt, float rotation,
                                                 std::int64_t clickCount, std::int32_t pointerType) {
  // An up is already held; a second one is dropped so that the stroke ends once.
  if (pendingTapUpTimer_) return;
  // The modifier flags are read now, so a held up carries those in force when its record arrived.
  const QXPenUnitPendingTapUp up{location, tilt, rotation, clickCount, pressure, pointerType,
                                 environment_.posting.modifierFlags()};
  const auto last = lastEventInfo_.eventType;
  const double elapsed = now() - lastTabletDownTimestamp_;
  // Holds the up only when the previous record was the down itself. An up 10 ms after its down
  // waits another 20 ms; after a drag (2 or 5) the up is posted at once, however short the stroke.
  if ((last == 1 || last == 4) && elapsed < kTapUpMinimum) {
    pendingTapUp_ = up;
    pendingTapUpTimer_ = environment_.mainQueue->postAfter(seconds(kTapUpMinimum - elapsed),
                                                           [this, alive = std::weak_ptr<bool>(alive_)] {
                                                             if (!alive.expired()) flushPendingTapUp();
                                                           });
    return;
  }
  __postTabletUp(up);
}

// Called by the timer and by __renderEvent, whichever comes first. The timer handle doubles as the
// sign that an up is held, so it is cleared before posting: __postTabletUp may pause with the main
// queue running, and the up must not go out again in that time.
bool QXPenUnit::flushPendingTapUp() {
  if (!pendingTapUpTimer_) return false;
  pendingTapUpTimer_->cancel();
  pendingTapUpTimer_.reset();
  __postTabletUp(pendingTapUp_);
  return true;
}

void QXPenUnit::__postTabletUp(const QXPenUnitPendingTapUp& up) {
  if (environment_.hideCursorEnabled()) environment_.setCursorVisible(true);
  const auto event = __renderTabletDrawEventWithState(DrawState::Up, up.location, up.tilt, up.barrelRotation,
                                                      up.clickCount, up.pressure, up.flags);
  const auto* app = environment_.posting.frontmost ? environment_.posting.frontmost() : nullptr;
  // For this application, up to major version 19, the up is sent again after 50 ms. The finished
  // event is reused, since rendering it anew would end the mouse event number a second time.
  if (event && app != nullptr && app->isPhotoshop() && app->majorVersionNumber() <= 19) {
    log_.write(QXLogLevel::Info, "Photoshop (version " + std::to_string(app->majorVersionNumber()) + ") mouse-up twice");
    sleepBetweenEventPost(50ms);
    environment_.posting.post(*event);
  }
  __setupDelayedProximityEndWithLocation(up.location, up.pointerType, up.tilt, up.barrelRotation);
}

void QXPenUnit::__renderHoverDownEventsAtLocation(Point location, std::int32_t pointerType, QXTilt tilt, float rotation) {
  if (__proximityStartRequiredForEventType(7, pointerType)) {
    // No plain mouse move is asked for, because the hover event posted next is itself a mouse move
    // marked as a tablet point.
    renderProximityStartWithLocation(environment_.posting, location, tilt, rotation, pointerType, 0, false);
  }
  __renderHoverEventAtLocation(location, tilt, rotation);
}

// Each position is cut to a whole number before subtracting, so the deltas add up to the movement
// of the truncated point: 10.2 to 10.9 gives 0, and 10.9 to 11.1 gives 1. lastEventInfo_ must
// still describe the previous record here.
void QXPenUnit::__setMouseDeltasForEvent(cg::PostedCGEvent& event, Point location) const {
  event.fields[cgfield::DeltaX] = std::trunc(location.x) - std::trunc(lastEventInfo_.location.x);
  event.fields[cgfield::DeltaY] = std::trunc(location.y) - std::trunc(lastEventInfo_.location.y);
}

// All three hover types end up here. The move carries no button, pressure or modifier flags, which
// sets it apart from a drag.
void QXPenUnit::__renderHoverEventAtLocation(Point location, QXTilt tilt, float rotation) {
  cg::PostedCGEvent event{cg::MouseEventKind::MouseMoved, location.x, location.y, 0, 0, {}};
  event.fields[cgfield::SourceState] = 1;
  event.fields[cgfield::Subtype] = kCGSubtypeTabletPointEvent;
  __setMouseDeltasForEvent(event, location);
  event.fields[cgfield::ClickState] = 0;
  event.fields[cgfield::TabletPointButtons] = 0;
  event.fields[cgfield::TiltX] = tilt.x;
  event.fields[cgfield::TiltY] = tilt.y;
  event.fields[cgfield::Pressure] = 0;
  event.fields[cgfield::TabletPointPressure] = 0;
  event.fields[cgfield::Rotation] = rotation;
  environment_.posting.post(event);
}

// Builds and posts one step of a stroke and returns the posted event, so that __postTabletUp can
// send it again. An empty result means a drag skipped for lack of pressure.
std::optional<cg::PostedCGEvent> QXPenUnit::__renderTabletDrawEventWithState(DrawState state, Point location,
                                                                            QXTilt tilt, float rotation,
                                                                            std::int64_t clickCount, double pressure,
                                                                            std::uint64_t flags) {
  // Indexed by DrawState, so the order here must follow that enum's values.
  static constexpr cg::MouseEventKind kKinds[] = {cg::MouseEventKind::LeftMouseDown, cg::MouseEventKind::LeftMouseDragged,
                                                  cg::MouseEventKind::LeftMouseUp};
  const auto kind = kKinds[static_cast<int>(state)];
  const auto cgType = static_cast<std::uint32_t>(kind);
  std::int64_t number = 0;
  switch (state) {
    case DrawState::Down: number = beginMouseEventNumberForSource(1, 0); break;
    case DrawState::Dragged: number = mouseEventNumberForSource(1, 0); break;
    case DrawState::Up: number = endMouseEventNumberForSource(1, 0); break;
  }
  cg::PostedCGEvent event{kind, location.x, location.y, 0, flags, {}};
  event.fields[cgfield::Subtype] = kCGSubtypeTabletPointEvent;
  // Truncated as a double: a finite point far outside the screen must not overflow an integer.
  event.fields[cgfield::TabletPointX] = std::trunc(location.x * 100);
  // Both tablet coordinates are kept in hundredths: 12.345 is stored as 1234.
  event.fields[cgfield::TabletPointY] = std::trunc(location.y * 100);
  event.fields[cgfield::MouseEventNumber] = static_cast<double>(number);
  event.fields[cgfield::TiltX] = tilt.x;
  event.fields[cgfield::TiltY] = tilt.y;
  event.fields[cgfield::Rotation] = rotation;
  if (state == DrawState::Up) {
    event.fields[cgfield::TabletPointButtons] = 0;
    event.fields[cgfield::TabletPointZ] = 100;
  } else {
    // The pressure field holds 0 to 1, as the system's does; NaN reads 0.
    const double stored = std::isnan(pressure) ? 0 : std::clamp(pressure, 0.0, 1.0);
    event.fields[cgfield::TabletPointButtons] = 1;
    event.fields[cgfield::Pressure] = stored;
    event.fields[cgfield::TabletPointPressure] = stored;
    // stored is 0 for NaN and negative readings too, so those drags are skipped as well. The
    // return comes before the click state call, so a skipped drag does not mark the stroke as
    // dragged. A down with zero pressure is still posted.
    if (state == DrawState::Dragged && stored == 0) {
      if (auto line = zeroPressureLimit_.admitted([] { return std::string("Skip posting MouseDragged with 0 pressure"); })) {
        log_.write(QXLogLevel::Info, *line);
      }
      return std::nullopt;
    }
  }
  if (state == DrawState::Dragged) {
    // Marks the stroke as dragged, so its up carries click state 0.
    clickStateForCGEventType(cgType, 1, 0, clickCount);
    event.fields[cgfield::ClickState] = 0;
    __setMouseDeltasForEvent(event, location);
  } else {
    event.fields[cgfield::ClickState] = static_cast<double>(clickStateForCGEventType(cgType, 1, 0, clickCount));
  }
  event.fields[cgfield::SourceState] = 1;
  environment_.posting.post(event);
  return event;
}

// Cancels first, so that at most one end is waiting and the delay counts from the latest call. The
// point, tilt and pointer type are captured by value, so the end is posted with them whatever
// lastEventInfo_ holds by then.
void QXPenUnit::__setupDelayedProximityEndWithLocation(Point location, std::int32_t pointerType, QXTilt tilt,
                                                       float rotation) {
  __cancelDelayedProximityEnd();
  delayedProximityEndTimer_ = environment_.mainQueue->postAfter(
      seconds(proximityEndDelay_), [this, alive = std::weak_ptr<bool>(alive_), location, pointerType, tilt, rotation] {
        if (alive.expired()) return;
        // Cleared as it fires, so that __cancelDelayedProximityEnd no longer reports an end as
        // waiting.
        delayedProximityEndTimer_.reset();
        renderProximityEndWithLocation(environment_.posting, location, tilt, rotation, pointerType, 0);
      });
}

// The result tells whether an end was still waiting; the proximity check needs it to know whether
// the old pointer must be taken out at once.
bool QXPenUnit::__cancelDelayedProximityEnd() {
  if (!delayedProximityEndTimer_) return false;
  delayedProximityEndTimer_->cancel();
  delayedProximityEndTimer_.reset();
  return true;
}

// Reads no field of the unit: what it posts comes from its arguments and constants.
void QXPenUnit::__renderTabletProximityEventWithLocation(const QXPointerPosting& posting, CGPoint location,
                                                         std::int32_t pointerType, bool enterProximity) {
  cg::PostedCGEvent event{cg::MouseEventKind::TabletProximity, location.x, location.y, 0, 0, {}};
  event.fields[cgfield::Subtype] = kCGSubtypeDefault;
  setProximityFields(event, pointerType, enterProximity);
  posting.post(event);
}

void QXPenUnit::__renderMouseMovedInProximityWithLocation(const QXPointerPosting& posting, CGPoint location,
                                                          std::int64_t mouseEventNumber, std::int32_t pointerType,
                                                          std::int64_t clickCount, bool enterProximity) {
  cg::PostedCGEvent event{cg::MouseEventKind::MouseMoved, location.x, location.y, 0, 0, {}};
  // The subtype marks this mouse move as a proximity report, so it can carry the same proximity
  // fields as the event posted just before it.
  event.fields[cgfield::Subtype] = kCGSubtypeTabletProximity;
  event.fields[cgfield::MouseEventNumber] = static_cast<double>(mouseEventNumber);
  event.fields[cgfield::ClickState] = static_cast<double>(clickCount);
  setProximityFields(event, pointerType, enterProximity);
  posting.post(event);
}

// Keeps a fixed order: the proximity event, a mouse move with the proximity fields, then, for a
// down, a plain move marked as a tablet point. It uses the current mouse event number without
// opening a new one; the down that follows opens its own.
void QXPenUnit::renderProximityStartWithLocation(const QXPointerPosting& posting, CGPoint location, QXTilt tilt,
                                                 float barrelRotation, std::int32_t pointerType,
                                                 std::int64_t clickCount, bool renderRegularMouseMove) {
  __renderTabletProximityEventWithLocation(posting, location, pointerType, true);
  __renderMouseMovedInProximityWithLocation(posting, location, currentMouseEventNumber(), pointerType, clickCount, true);
  if (renderRegularMouseMove) {
    QXMouseUnit::renderMouseMovedWithLocation(posting, location, kCGSubtypeTabletPointEvent, tilt, barrelRotation);
  }
}

// Posts the leaving event before the closing mouse move, with 10 ms between them when the
// application tested here is frontmost. The unnamed last argument is ignored.
void QXPenUnit::renderProximityEndWithLocation(const QXPointerPosting& posting, CGPoint location, QXTilt tilt,
                                               float barrelRotation, std::int32_t pointerType, std::int64_t) {
  __renderTabletProximityEventWithLocation(posting, location, pointerType, false);
  if (posting.frontmostIs(&QXFrontmostApp::isClipStudio)) posting.pause(10ms);
  QXMouseUnit::renderMouseMovedWithLocation(posting, location, kCGSubtypeTabletProximity, tilt, barrelRotation);
}

}  // namespace app::event_rendering
