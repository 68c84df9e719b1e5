/*
 * Turns a raw input record into one typed variant, choosing the builder by the numeric value of
 * the record's type. Raw bytes enter through try_from, which validates them before handing the
 * record to convert; convert sends each range of types to the builder for that kind of input. The
 * builders work out states and kinds from the position of the type within its range, so they
 * depend on the numbering of the raw enum and on the order of the enumerators in types.h. Failures
 * come back as an EventError and nothing is kept between calls.
 */
#include "sorvik_input/types/raw_type_conversions.h"

#include <fmt/format.h>

#include <optional>

#include "sorvik_utils/log.h"

namespace sorvik_input::types::raw_type_conversions {
namespace {

constexpr std::string_view kTarget = "sorvik_input::types::raw_type_conversions";
namespace log = sorvik_utils::log;
using sorvik_services_shared::event::event_type_name;

std::unexpected<EventError> unimplemented(RawEventType type) {
  return std::unexpected(EventError{EventError::UnimplementedEventType{type}});
}

// The range checks and subtractions below work on this number, so renumbering the raw event types
// means changing them too.
std::uint8_t byte(RawEventType t) { return static_cast<std::uint8_t>(t); }

// 0 for the Begin types, 1 for Moved, 2 for Ended, of the pan, pinch, rotation and three-finger pan.
std::optional<GestureState> gesture_state(std::uint8_t t) {
  // Pans are 21 to 23 and, with three fingers, 51 to 53; pinches are 24 to 26 and rotations 48 to
  // 50. An empty result means the type is no gesture.
  switch (t) {
    case 21: case 24: case 48: case 51: return GestureState::Begin;
    case 22: case 25: case 49: case 52: return GestureState::Moved;
    case 23: case 26: case 50: case 53: return GestureState::Ended;
    default: return std::nullopt;
  }
}

}  // namespace

std::string EventError::text() const {
  if (const auto* io = std::get_if<Io>(&value)) return "IO Error: " + io->message;
  if (const auto* u = std::get_if<UnimplementedEventType>(&value)) {
    return fmt::format("Unimplemented EventType: {}", event_type_name(u->type));
  }
  // The other two alternatives have been ruled out above, so the value must hold Protocol here.
  return "Event protocol error: " + std::get<Protocol>(value).error.text();
}

std::expected<EventType, EventError> event_for_pen(const RawEvent& event) {
  const auto t = byte(event.event_type());
  if (t < 1 || t > 9) {
    // Mouse button types, 11 to 19, are refused without a log line; other types outside the pen
    // range are logged as errors first.
    if (t < 11 || t > 19) log::error(kTarget, "Unexpected event type for pen: {}", event_type_name(event.event_type()));
    return unimplemented(event.event_type());
  }
  static constexpr PenEventType kPenTypes[9] = {PenEventType::Pen,    PenEventType::Pen,    PenEventType::Pen,
                                                PenEventType::Eraser, PenEventType::Eraser, PenEventType::Eraser,
                                                PenEventType::Hover,  PenEventType::Hover,  PenEventType::Hover};
  const auto location = event.location();
  const auto stylus = event.stylus();
  // The barrel rotation is taken from the location payload, not from the stylus payload. The kind
  // and state come from the type: 5 gives index 4, an Eraser, and 4 % 3 = 1, Dragged.
  return PenEvent{location.point,
                  Stylus{stylus.tilt, stylus.pressure, location.stylus_barrel_rotation, stylus.tap_count, stylus.flags},
                  kPenTypes[t - 1], static_cast<PenMouseState>((t - 1) % 3)};
}

std::expected<EventType, EventError> event_for_mouse(const RawEvent& event) {
  const auto t = byte(event.event_type());
  if (t < 10 || t > 19) {
    log::error(kTarget, "Unhandled mouse event type: {}", event_type_name(event.event_type()));
    return unimplemented(event.event_type());
  }
  const auto mouse = event.mouse();
  MouseEventType type;
  if (t == 10) {
    type.value = MouseEventType::Moved{};
  } else {
    // Types 11 to 13 are the left button, 14 to 16 another button and 17 to 19 the right one, each
    // in the order Down, Dragged, Up. Type 19 gives 8 % 3 = 2, which is Up.
    const auto state = static_cast<PenMouseState>((t - 11) % 3);
    if (t <= 13) {
      type.value = MouseEventType::LeftButton{state};
    } else if (t <= 16) {
      // The button number matters for types 14 to 16 alone; 0 stands for the middle button there.
      if (mouse.button == 0) {
        type.value = MouseEventType::MiddleButton{state};
      } else {
        type.value = MouseEventType::OtherButton{mouse.button, state};
      }
    } else {
      type.value = MouseEventType::RightButton{state};
    }
  }
  return MouseEvent{event.location().point, mouse.click_count, type};
}

std::expected<EventType, EventError> event_for_orivane(const RawEvent& event) {
  const auto t = byte(event.event_type());
  const auto point = event.location().point;
  // The offset in each run of four is the state itself: 27 becomes Will and 30 becomes DidCancel.
  // The run from 31 to 34 works the same way.
  if (t >= 27 && t <= 30) return OrivaneSelectionMoveEvent{point, static_cast<OrivaneSelectionState>(t - 27)};
  if (t >= 31 && t <= 34) {
    return OrivaneSelectionPinchEvent{point, event.scale(), static_cast<OrivaneSelectionState>(t - 31)};
  }
  if (t == 35) return OrivaneFullscreen{};
  if (t == 36) return OrivaneZoomEvent{OrivaneZoomEvent::Zoom100{point}};
  // From convert, types 37 to 41 end up here. They are logged because they belong to this range
  // but have no typed form.
  log::warn(kTarget, "Unhandled Orivane event: {}", event_type_name(event.event_type()));
  return unimplemented(event.event_type());
}

std::expected<EventType, EventError> event_for_pan_gesture(const RawEvent& event) {
  const auto t = byte(event.event_type());
  const auto state = gesture_state(t);
  // gesture_state also answers for pinches and rotations, so the two pan ranges have to be checked
  // as well.
  if (!state || !((t >= 21 && t <= 23) || (t >= 51 && t <= 53))) return unimplemented(event.event_type());
  const auto pan = event.pan();
  // The finger count is not in the payload but follows from the type: 51 and above means three
  // fingers, otherwise two.
  return PanGestureEvent{pan.location, pan.previous_location, event.pan_meta().velocity,
                         static_cast<std::uint8_t>(t >= 51 ? 3 : 2), *state};
}

std::expected<EventType, EventError> event_for_pinch_gesture(const RawEvent& event) {
  // The state check rules out types that are no gesture at all; picking 24 to 26 is the caller's
  // part, as convert does.
  const auto state = gesture_state(byte(event.event_type()));
  if (!state) return unimplemented(event.event_type());
  const auto pinch = event.pinch();
  const auto meta = event.pinch_meta();
  return PinchGestureEvent{pinch.location_a, pinch.location_b, meta.scale, meta.velocity, *state};
}

std::expected<EventType, EventError> event_for_rotation_gesture(const RawEvent& event) {
  const auto state = gesture_state(byte(event.event_type()));
  if (!state) return unimplemented(event.event_type());
  const auto rotation = event.rotation();
  return RotationGestureEvent{rotation.location, rotation.degrees, *state};
}

std::expected<EventType, EventError> convert(const RawEvent& event) {
  const auto t = byte(event.event_type());
  if (t >= 1 && t <= 9) return event_for_pen(event);
  if (t >= 10 && t <= 19) return event_for_mouse(event);
  // The whole range goes to one builder, including types it refuses, so that those refusals are
  // logged.
  if (t >= 27 && t <= 41) return event_for_orivane(event);
  if (t == 20) {
    const auto s = event.scroll_wheel();
    return ScrollEvent{event.location().point, s.delta_x, s.delta_y, ScrollerState{s.scroll_phase, s.momentum_phase}};
  }
  if ((t >= 21 && t <= 23) || (t >= 51 && t <= 53)) return event_for_pan_gesture(event);
  if (t >= 24 && t <= 26) return event_for_pinch_gesture(event);
  if (t == 44) {
    const auto k = event.key();
    // KeyState is cast from the low byte of the state: 0x0102 gives 2, which is Up.
    return KeyboardEvent{KeyCode{KeyCode::Code{k.key_code}}, k.modifier_flags,
                         static_cast<KeyState>(static_cast<std::uint8_t>(k.state & 0xFF))};
  }
  if (t == 47) return EndSentinel{};
  if (t >= 48 && t <= 50) return event_for_rotation_gesture(event);
  // Type 0 and the gaps at 42, 43, 45 and 46 end here, refused without a log line.
  return unimplemented(event.event_type());
}

std::expected<EventType, EventError> try_from(std::span<const std::uint8_t> bytes) {
  auto raw = RawEvent::try_from(bytes);
  // The record's own error is wrapped, so its text appears after the "Event protocol error: "
  // prefix.
  if (!raw) return std::unexpected(EventError{EventError::Protocol{raw.error()}});
  return convert(*raw);
}

}  // namespace sorvik_input::types::raw_type_conversions
