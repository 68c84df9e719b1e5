// The typed view of an input record on which the framework's own renderer works: one variant per
// kind of input, built from the 40-byte record by raw_type_conversions. Plain values.
#pragma once

#include <cstdint>
#include <variant>

#include "sorvik_services/shared/event/event.h"

namespace sorvik_input::types {

using sorvik_services_shared::event::Point;

enum class PenEventType : std::uint8_t { Pen = 0, Eraser = 1, Hover = 2 };
// The values matter: the conversions cast the remainder of a type's position divided by three
// straight to this enum, so Down, Dragged and Up must stay 0, 1 and 2.
enum class PenMouseState : std::uint8_t { Down = 0, Dragged = 1, Up = 2 };
// Unlike PenMouseState, this is picked by a switch over the raw types, not by a cast.
enum class GestureState : std::uint8_t { Begin = 0, Moved = 1, Ended = 2 };
// Filled by a cast from the low byte of the record's key state, so code that switches on it should
// allow for a number outside these three.
enum class KeyState : std::uint8_t { Down = 0, DownRepeat = 1, Up = 2 };
// Equals the offset of the raw type within its run of four, so the order has to follow the raw
// types: 27 is Will, 28 Changing, 29 Did and 30 DidCancel.
enum class OrivaneSelectionState : std::uint8_t { Will = 0, Changing = 1, Did = 2, DidCancel = 3 };

// The conversion fills this by position: tilt, pressure, rotation, tap count, flags. Swapping the
// two neighbouring floats would still compile and silently exchange their values.
struct Stylus {
  Point tilt;
  float pressure = 0;
  float barrel_rotation = 0;
  std::uint8_t tap_count = 0;
  std::uint8_t flags = 0;
  // Compares every member, floats exactly and without a tolerance. The defaulted comparisons in
  // the other types work the same way.
  friend bool operator==(const Stylus&, const Stylus&) = default;
};

// The type of the record is split into two independent parts here, the kind and the state, so a
// consumer can handle one without the other.
struct PenEvent {
  Point location;
  Stylus stylus;
  PenEventType pen_type = PenEventType::Pen;
  PenMouseState state = PenMouseState::Down;
  friend bool operator==(const PenEvent&, const PenEvent&) = default;
};

// Says which button is involved, if any, and what it did. A default-constructed value is Moved,
// the first alternative of the variant.
struct MouseEventType {
  struct Moved {
    friend bool operator==(const Moved&, const Moved&) = default;
  };
  struct LeftButton {
    PenMouseState state;
    friend bool operator==(const LeftButton&, const LeftButton&) = default;
  };
  struct MiddleButton {
    PenMouseState state;
    friend bool operator==(const MiddleButton&, const MiddleButton&) = default;
  };
  struct RightButton {
    PenMouseState state;
    friend bool operator==(const RightButton&, const RightButton&) = default;
  };
  // Holds a button other than left, middle and right. The conversion turns number 0 into
  // MiddleButton, so the number it stores here is not 0.
  struct OtherButton {
    std::uint8_t button;
    PenMouseState state;
    friend bool operator==(const OtherButton&, const OtherButton&) = default;
  };
  std::variant<Moved, LeftButton, MiddleButton, RightButton, OtherButton> value;
  friend bool operator==(const MouseEventType&, const MouseEventType&) = default;
};

struct MouseEvent {
  Point location;
  // Copied for each kind of mouse event, moves included, so it is not limited to button presses.
  std::uint8_t click_count = 0;
  MouseEventType event_type;
  friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

struct KeyCode {
  struct Code {
    std::uint16_t code;
    friend bool operator==(const Code&, const Code&) = default;
  };
  // With a single alternative, std::get<Code> can't pick the wrong type.
  std::variant<Code> value;
  friend bool operator==(const KeyCode&, const KeyCode&) = default;
};

struct KeyboardEvent {
  KeyCode key;
  std::uint32_t modifier_flags = 0;
  KeyState state = KeyState::Down;
  friend bool operator==(const KeyboardEvent&, const KeyboardEvent&) = default;
};

// Both phases are handed over as the raw numbers of the record, without being turned into an enum.
struct ScrollerState {
  std::uint8_t scroll_phase = 0;
  std::uint8_t momentum_phase = 0;
  friend bool operator==(const ScrollerState&, const ScrollerState&) = default;
};

struct ScrollEvent {
  Point location;
  // The deltas are signed, so the sign carries the direction of the scroll.
  std::int16_t delta_x = 0;
  std::int16_t delta_y = 0;
  ScrollerState scroller;
  friend bool operator==(const ScrollEvent&, const ScrollEvent&) = default;
};

struct PanGestureEvent {
  Point location;
  Point previous_location;
  Point velocity;
  // The conversion writes 2 or 3, derived from the raw event type.
  std::uint8_t finger_count = 2;
  GestureState state = GestureState::Begin;
  friend bool operator==(const PanGestureEvent&, const PanGestureEvent&) = default;
};

// A and b are the positions of the two touches, in the record's order. Scale and velocity come
// from a separate payload and are not computed from these points.
struct PinchGestureEvent {
  Point location_a;
  Point location_b;
  // The default is 0, not a neutral 1, so code that builds this event by hand has to set the
  // scale.
  float scale = 0;
  float velocity = 0;
  GestureState state = GestureState::Begin;
  friend bool operator==(const PinchGestureEvent&, const PinchGestureEvent&) = default;
};

// Has no previous angle or velocity; a consumer that needs the change between two events has to
// remember the last degrees itself.
struct RotationGestureEvent {
  Point location;
  float degrees = 0;
  GestureState state = GestureState::Begin;
  friend bool operator==(const RotationGestureEvent&, const RotationGestureEvent&) = default;
};

struct OrivaneSelectionMoveEvent {
  Point location;
  OrivaneSelectionState state = OrivaneSelectionState::Will;
  friend bool operator==(const OrivaneSelectionMoveEvent&, const OrivaneSelectionMoveEvent&) = default;
};

// Same states as the move event, plus the scale; being a separate type lets a visitor tell moving
// from pinching without a flag.
struct OrivaneSelectionPinchEvent {
  Point location;
  float scale = 0;
  OrivaneSelectionState state = OrivaneSelectionState::Will;
  friend bool operator==(const OrivaneSelectionPinchEvent&, const OrivaneSelectionPinchEvent&) = default;
};

struct OrivaneZoomEvent {
  struct ZoomIn {
    friend bool operator==(const ZoomIn&, const ZoomIn&) = default;
  };
  struct ZoomOut {
    friend bool operator==(const ZoomOut&, const ZoomOut&) = default;
  };
  // The one zoom alternative that carries a place, which the conversion takes from the record's
  // location.
  struct Zoom100 {
    Point location;
    friend bool operator==(const Zoom100&, const Zoom100&) = default;
  };
  std::variant<ZoomIn, ZoomOut, Zoom100> value;
  friend bool operator==(const OrivaneZoomEvent&, const OrivaneZoomEvent&) = default;
};

// Carries no data: that this alternative is held is the whole message, and any two values compare
// equal.
struct OrivaneFullscreen {
  friend bool operator==(const OrivaneFullscreen&, const OrivaneFullscreen&) = default;
};
struct EndSentinel {
  friend bool operator==(const EndSentinel&, const EndSentinel&) = default;
};

// The typed event, variants in their fixed order.
using EventType = std::variant<PenEvent, MouseEvent, KeyboardEvent, ScrollEvent, PanGestureEvent, PinchGestureEvent,
                               RotationGestureEvent, OrivaneSelectionMoveEvent, OrivaneSelectionPinchEvent,
                               OrivaneZoomEvent, OrivaneFullscreen, EndSentinel>;

}  // namespace sorvik_input::types
