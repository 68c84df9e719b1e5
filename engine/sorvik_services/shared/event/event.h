// The 40-byte input event record, a wire and memory format at once: bytes 0-3 the sender's record
// number, byte 4 the event type (0-53), bytes 5-7 unused, a first payload at 8 and a second at 24,
// each 16 bytes, chosen by the type. The record keeps its 40 bytes as they arrived; the payload
// views below read and write them little-endian, never by casting. Plain values.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sorvik_services_shared::event {

inline constexpr std::size_t kEventSize = 40;
inline constexpr std::size_t kFirstPayload = 8;
inline constexpr std::size_t kSecondPayload = 24;

enum class EventType : std::uint8_t {
  UnknownType = 0,
  PenDownType, PenDraggedType, PenUpType,
  EraserDownType, EraserDraggedType, EraserUpType,
  HoverDownType, HoverDraggedType, HoverUpType,
  MouseMovedType,
  LeftMouseDownType, LeftMouseDraggedType, LeftMouseUpType,
  OtherMouseDownType, OtherMouseDraggedType, OtherMouseUpType,
  RightMouseDownType, RightMouseDraggedType, RightMouseUpType,
  ScrollWheelType,
  PanBeginType, PanMovedType, PanEndedType,
  PinchBeginType, PinchMovedType, PinchEndedType,
  SelectionWillMoveType, SelectionMovingType, SelectionDidMoveType, SelectionDidCancelMoveType,
  SelectionWillPinchType, SelectionPinchingType, SelectionDidPinchType, SelectionDidCancelPinchType,
  SelectionFullscreenType, SelectionZoom100Type, SelectionZoomInType, SelectionZoomOutType,
  EnterMoveAndZoom, ExitMoveAndZoom, MoveAndZoom100,
  ButtonType, LetterType, KeyType, KeyComboType, PerformActionType, EndSentinelType,
  RotationBeginType, RotationMovedType, RotationEndedType,
  Pan3BeginType, Pan3MovedType, Pan3EndedType,
};

inline constexpr std::uint8_t kEventTypeCount = 54;

std::string_view event_type_name(EventType type);
// The type of a record's byte 4; nothing above 53.
std::optional<EventType> event_type_from_byte(std::uint8_t value);

enum class LocationMapping : std::uint8_t {
  Unspecified = 0, AbsoluteArea, AbsoluteScreen, AbsoluteVirtualDesktop, Relative, AlreadyMapped,
};
enum class KeyState : std::uint32_t { Down = 0, DownRepeat = 1, Up = 2 };
enum class StylusFlags : std::uint8_t { None = 0, Eraser = 1 };
enum class ActionType : std::uint32_t { Crash = 1 };

struct Point {
  float x = 0;
  float y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// First payloads (bytes 8-23).
struct Location {
  Point point;
  std::uint8_t mapping = 0;  // a LocationMapping; kept as sent
  std::array<std::uint8_t, 3> reserved{};
  float stylus_barrel_rotation = 0;  // radians
};
struct Pan {
  Point location;
  Point previous_location;
};
struct Pinch {
  Point location_a;
  Point location_b;
};
struct Rotation {
  Point location;
  float degrees = 0;
};
struct Button {
  std::uint8_t index = 0;
};
struct Letter {
  std::uint8_t character = 0;
};
struct Key {
  std::uint32_t modifier_flags = 0;
  std::uint16_t key_code = 0;  // HID usage as the tablet sends it
  std::uint32_t state = 0;     // a KeyState
};
struct KeyCombo {
  std::uint32_t modifier_flags = 0;
  std::uint16_t key_code = 0;
};
struct Action {
  std::uint32_t action_type = 0;
};

// Second payloads (bytes 24-39).
struct Stylus {
  float pressure = 0;
  Point tilt;
  std::uint8_t tap_count = 0;
  std::uint8_t reserved_0 = 0;
  std::uint8_t reserved_1 = 0;
  std::uint8_t flags = 0;  // a StylusFlags
};
struct Mouse {
  std::uint8_t click_count = 0;
  std::uint8_t button = 0;  // other-button types: 0 the middle button, n a further button
};
struct ScrollWheel {
  std::int16_t delta_x = 0;
  std::int16_t delta_y = 0;
  std::uint8_t scroll_phase = 0;
  std::uint8_t momentum_phase = 0;
};
struct PanMeta {
  Point velocity;
};
struct PinchMeta {
  float scale = 0;
  float velocity = 0;
};

struct EventError {
  enum class Kind : std::uint8_t { WrongLength, UnknownEventType };
  Kind kind;
  std::uint8_t type_byte = 0;  // UnknownEventType only

  // "Given data isn't the right length for an Event struct", "EventType of {} doesn't match a known variant".
  std::string text() const;
  friend bool operator==(const EventError&, const EventError&) = default;
};

class Event {
 public:
  // All zero: identifier 0, UnknownType.
  Event() = default;
  // A record of the given type, zero elsewhere.
  Event(std::uint32_t identifier, EventType type);

  // The validating conversion for everything that arrives from outside: exactly 40 bytes, type 0-53.
  static std::expected<Event, EventError> try_from(std::span<const std::uint8_t> bytes);
  // For callers that ensured 40 bytes: copies at most 40 and zero-fills the rest, never reading
  // past `bytes`; the type byte is not checked.
  static Event from_slice_unchecked(std::span<const std::uint8_t> bytes);

  const std::array<std::uint8_t, kEventSize>& bytes() const { return bytes_; }

  std::uint32_t identifier() const;
  void set_identifier(std::uint32_t identifier);
  std::uint8_t type_byte() const { return bytes_[4]; }
  // The record's type; a record made by from_slice_unchecked with a byte above 53 reads as UnknownType.
  EventType event_type() const;
  void set_event_type(EventType type) { bytes_[4] = static_cast<std::uint8_t>(type); }

  Location location() const;
  void set_location(const Location& v);
  Pan pan() const;
  void set_pan(const Pan& v);
  Pinch pinch() const;
  void set_pinch(const Pinch& v);
  Rotation rotation() const;
  void set_rotation(const Rotation& v);
  Button button() const { return {bytes_[kFirstPayload]}; }
  void set_button(const Button& v) { bytes_[kFirstPayload] = v.index; }
  Letter letter() const { return {bytes_[kFirstPayload]}; }
  void set_letter(const Letter& v) { bytes_[kFirstPayload] = v.character; }
  Key key() const;
  void set_key(const Key& v);
  KeyCombo key_combo() const;
  void set_key_combo(const KeyCombo& v);
  Action action() const;
  void set_action(const Action& v);

  Stylus stylus() const;
  void set_stylus(const Stylus& v);
  Mouse mouse() const { return {bytes_[kSecondPayload], bytes_[kSecondPayload + 1]}; }
  void set_mouse(const Mouse& v);
  ScrollWheel scroll_wheel() const;
  void set_scroll_wheel(const ScrollWheel& v);
  PanMeta pan_meta() const;
  void set_pan_meta(const PanMeta& v);
  PinchMeta pinch_meta() const;
  void set_pinch_meta(const PinchMeta& v);
  float scale() const;
  void set_scale(float v);

  // The key code at bytes 12-13 (key and key-combination records).
  std::uint16_t key_code() const;
  void set_key_code(std::uint16_t code);

  // "Event { identifier: .., event_type: .., <the payloads the type uses> }".
  std::string text() const;

  friend bool operator==(const Event&, const Event&) = default;

 private:
  std::array<std::uint8_t, kEventSize> bytes_{};
};

}  // namespace sorvik_services_shared::event
