/*
 * Turns a small map of named numbers into the bytes of a gesture event, and distances into scroll
 * values. The pinch, pan and rotation constructors fill such a map and go through
 * tl_CGEventCreateFromGesture, which has QXGestureEventData lay out the bytes and the platform
 * make the event, so each can come back empty and callers must test it. The scroll constructors go
 * through QXCreateTrackpadScrollEvent and give a plain value. Posting is left to the caller, and
 * the momentum state belongs to the driver passed in.
 */
#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_trackpad_events.h"

#include <algorithm>
#include <cmath>

#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_trackpad_helper.h"

namespace app::event_rendering {

namespace cg = platform::coregraphics;

namespace {

constexpr std::uint32_t kGestureEventFlags = 0x100;
constexpr std::size_t kSerializedTrailer = 24;
constexpr double kDefaultSubtype = 11;

double value(const QXGestureInfo& info, const char* key, double fallback = 0) {
  const auto found = info.find(key);
  return found == info.end() ? fallback : found->second;
}

// A description's number as a 32-bit integer field; values no such field holds read 0.
std::uint32_t integer(double v) {
  // A number outside the 32-bit range must not reach the cast, which would be undefined. The cast
  // drops the fraction, so -2147483648.5 still fits, which is why the lower bound is -2147483649.
  // A negative number keeps its bit pattern: -1 becomes 0xFFFFFFFF.
  if (!std::isfinite(v) || v <= -2147483649.0 || v >= 2147483648.0) return 0;
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
}

QXGestureEventRef gesture(std::uint32_t subtype, std::uint32_t phase, const char* key = nullptr, double v = 0) {
  QXGestureInfo info{{"gestureSubtype", subtype}, {"gesturePhase", phase}, {"deviceID", 0}};
  if (key != nullptr) info[key] = v;
  return tl_CGEventCreateFromGesture(&info);
}

}  // namespace

std::vector<std::uint8_t> QXGestureEventData(const QXGestureInfo& info) {
  auto bytes = cg::serialized_empty_event(cg::kCGEventTypeGesture, kGestureEventFlags);
  if (bytes.size() >= kSerializedTrailer) bytes.resize(bytes.size() - kSerializedTrailer);
  const auto subtype = integer(value(info, "gestureSubtype", kDefaultSubtype));
  cg::append_gesture_record(bytes, cg::kGestureFieldSubtype, subtype);
  cg::append_gesture_record(bytes, 111, std::uint32_t{0});
  cg::append_gesture_record(bytes, 112, std::uint32_t{0});
  cg::append_gesture_record(bytes, cg::kGestureFieldPhase, integer(value(info, "gesturePhase")));
  const auto real = [&](std::uint8_t field, const char* key) {
    cg::append_gesture_record(bytes, field, static_cast<float>(value(info, key)));
  };
  // The subtype alone picks the value records, so a key that belongs to another subtype is
  // dropped: subtype 8 with a "rotation" key writes its magnification, 0 if absent, and no
  // rotation. A subtype without a case, such as the default 11, goes straight on to the closing
  // records.
  switch (subtype) {
    case 5: real(cg::kGestureFieldRotation, "rotation"); break;
    case 6:
      real(cg::kGestureFieldScrollX, "scrollX");
      real(cg::kGestureFieldScrollY, "scrollY");
      break;
    case 8: real(cg::kGestureFieldMagnification, "magnification"); break;
    case 16: cg::append_gesture_record(bytes, cg::kGestureFieldSwipeDirection, integer(value(info, "swipeDirection"))); break;
    case 61:
    case 62: cg::append_gesture_record(bytes, cg::kGestureFieldNextSubtype, integer(value(info, "nextSubtype"))); break;
    default: break;
  }
  cg::append_gesture_record(bytes, 139, 0.0f);
  cg::append_gesture_record(bytes, 140, 0.0f);
  return bytes;
}

QXGestureEventRef tl_CGEventCreateFromGesture(const QXGestureInfo* info, const framework::foundation::QXLogSink& sink) {
  if (info == nullptr) {
    framework::foundation::QXLogWriter(sink).assertion("info != NULL", "");
    return std::nullopt;
  }
  return cg::gesture_event_from_data(QXGestureEventData(*info));
}

QXGestureEventRef QXPinchBeginEvent() { return gesture(8, 1); }
QXGestureEventRef QXPinchChangedEvent(double m) { return gesture(8, 2, "magnification", m); }
QXGestureEventRef QXPinchEndEvent() { return gesture(8, 4); }
QXGestureEventRef QXPanBeginEvent() { return gesture(6, 1); }
QXGestureEventRef QXPanChangedEvent(double x, double y) {
  // A pan change carries two values and gesture() takes one, so the map is built here.
  QXGestureInfo info{{"gestureSubtype", 6}, {"gesturePhase", 2}, {"scrollX", x}, {"scrollY", y}, {"deviceID", 0}};
  return tl_CGEventCreateFromGesture(&info);
}
QXGestureEventRef QXPanEndEvent() { return gesture(6, 4); }
QXGestureEventRef QXRotationBeginEvent() { return gesture(5, 1); }
QXGestureEventRef QXRotationChangedEvent(double r) { return gesture(5, 2, "rotation", r); }
QXGestureEventRef QXRotationEndEvent() { return gesture(5, 4); }

cg::TrackpadScroll QXCreateTrackpadScrollEvent(std::int64_t scrollPhase, std::int64_t momentumPhase, double dx,
                                               double dy) {
  // Limits the distance before the cast, which would be undefined for a double too large for the
  // integer; NaN and the infinities give 0. The cast cuts toward zero: 2.9 gives 2 and -2.9 gives
  // -2.
  const auto wheel = [](double d) {
    return std::isfinite(d) ? static_cast<std::int32_t>(std::clamp(d, -2147483648.0, 2147483647.0)) : 0;
  };
  return {wheel(dy), wheel(dx), scrollPhase, momentumPhase};
}

cg::TrackpadScroll QXScrollMayBeginEvent() { return QXCreateTrackpadScrollEvent(kQXScrollPhaseMayBegin, 0, 0, 0); }
cg::TrackpadScroll QXScrollBeganEvent() { return QXCreateTrackpadScrollEvent(kQXScrollPhaseBegan, 0, 0, 0); }
cg::TrackpadScroll QXScrollChangedEvent(double dx, double dy) {
  return QXCreateTrackpadScrollEvent(kQXScrollPhaseChanged, 0, dx, dy);
}

cg::TrackpadScroll QXScrollEndedEvent(_QXTrackpadHelper& driver, QXMomentumCallback callback, double vx, double vy,
                                      double frameRate) {
  // An empty callback leaves the driver untouched, so the scroll ends without a tail.
  if (callback) driver.startWithVelocity({vx, vy}, frameRate, std::move(callback));
  return QXCreateTrackpadScrollEvent(kQXScrollPhaseEnded, 0, 0, 0);
}

void QXStopMomentum(_QXTrackpadHelper& driver) { driver.stop(); }

}  // namespace app::event_rendering
