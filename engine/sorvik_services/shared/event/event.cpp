/*
 * Reads and writes one input record as a fixed block of bytes, little-endian on every host, and
 * renders it as text. The identifier fills bytes 0 to 3 and byte 4 is the type; the two payload
 * areas are each read through several views that overlap. Nothing records which view was written,
 * and payload setters leave the type alone, so a caller has to choose the accessor by the type, as
 * text() does. try_from checks length and type before it accepts bytes, while from_slice_unchecked
 * leaves both to its caller.
 */
#include "sorvik_services/shared/event/event.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "sorvik_net/protocol/byte_io.h"

namespace sorvik_services_shared::event {
namespace {

using sorvik_net::protocol::get_u16_le;
using sorvik_net::protocol::get_u32_le;

// Indexed by the type's number, so the order counts: entry 46 has to be PerformActionType and the
// last, 53, Pan3EndedType. text() compares against the same numbers, so a type inserted in the
// middle would shift both.
constexpr std::array<std::string_view, kEventTypeCount> kNames = {
    "UnknownType", "PenDownType", "PenDraggedType", "PenUpType", "EraserDownType", "EraserDraggedType",
    "EraserUpType", "HoverDownType", "HoverDraggedType", "HoverUpType", "MouseMovedType", "LeftMouseDownType",
    "LeftMouseDraggedType", "LeftMouseUpType", "OtherMouseDownType", "OtherMouseDraggedType", "OtherMouseUpType",
    "RightMouseDownType", "RightMouseDraggedType", "RightMouseUpType", "ScrollWheelType", "PanBeginType",
    "PanMovedType", "PanEndedType", "PinchBeginType", "PinchMovedType", "PinchEndedType",
    "SelectionWillMoveType", "SelectionMovingType", "SelectionDidMoveType", "SelectionDidCancelMoveType",
    "SelectionWillPinchType", "SelectionPinchingType", "SelectionDidPinchType", "SelectionDidCancelPinchType",
    "SelectionFullscreenType", "SelectionZoom100Type", "SelectionZoomInType", "SelectionZoomOutType",
    "EnterMoveAndZoom", "ExitMoveAndZoom", "MoveAndZoom100", "ButtonType", "LetterType", "KeyType",
    "KeyComboType", "PerformActionType", "EndSentinelType", "RotationBeginType", "RotationMovedType",
    "RotationEndedType", "Pan3BeginType", "Pan3MovedType", "Pan3EndedType",
};

// Writes the low byte first by shifting, so the host's byte order does not matter: 0x1234 becomes
// 34 12.
void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Carries the bits over unchanged and converts no value: 1.0f has the bits 0x3F800000 and is
// stored as 00 00 80 3F.
float get_f32(const std::uint8_t* p) { return std::bit_cast<float>(get_u32_le(p)); }
void put_f32(std::uint8_t* p, float v) { put_u32(p, std::bit_cast<std::uint32_t>(v)); }
Point get_point(const std::uint8_t* p) { return {get_f32(p), get_f32(p + 4)}; }
void put_point(std::uint8_t* p, Point v) {
  put_f32(p, v.x);
  put_f32(p + 4, v.y);
}

// The doubled braces are fmt's way of printing a single one.
std::string point_text(Point p) { return fmt::format("Point {{ x: {}, y: {} }}", p.x, p.y); }

// try_from does not check the mapping byte, so 6 and above have to be caught here before they
// index the table.
std::string_view mapping_name(std::uint8_t m) {
  static constexpr std::array<std::string_view, 6> names = {
      "Unspecified", "AbsoluteArea", "AbsoluteScreen", "AbsoluteVirtualDesktop", "Relative", "AlreadyMapped"};
  return m < names.size() ? names[m] : "Unknown";
}

std::string_view key_state_name(std::uint32_t s) {
  switch (s) {
    case 0: return "Down";
    case 1: return "DownRepeat";
    case 2: return "Up";
    default: return "Unknown";
  }
}

}  // namespace

// An EventType can be cast from any byte, so the bound is checked before the table is read.
std::string_view event_type_name(EventType type) {
  const auto i = static_cast<std::uint8_t>(type);
  return i < kEventTypeCount ? kNames[i] : "UnknownType";
}

// Keeps an unknown byte (nullopt) apart from the real type 0, UnknownType. event_type() gives
// UnknownType for both.
std::optional<EventType> event_type_from_byte(std::uint8_t value) {
  if (value >= kEventTypeCount) return std::nullopt;
  return static_cast<EventType>(value);
}

// type_byte says something only for an unknown type; a wrong length is reported without it.
std::string EventError::text() const {
  if (kind == Kind::WrongLength) return "Given data isn't the right length for an Event struct";
  return fmt::format("EventType of {} doesn't match a known variant", type_byte);
}

Event::Event(std::uint32_t identifier, EventType type) {
  set_identifier(identifier);
  set_event_type(type);
}

std::expected<Event, EventError> Event::try_from(std::span<const std::uint8_t> bytes) {
  // The length comes first: byte 4 may be read only once the span is known to hold a whole record.
  if (bytes.size() != kEventSize) return std::unexpected(EventError{EventError::Kind::WrongLength});
  // The type is the one value checked. Mapping, key state and action pass through as they are, so
  // the code that names them needs its fallbacks.
  if (bytes[4] >= kEventTypeCount) return std::unexpected(EventError{EventError::Kind::UnknownEventType, bytes[4]});
  return from_slice_unchecked(bytes);
}

Event Event::from_slice_unchecked(std::span<const std::uint8_t> bytes) {
  Event e;
  // Copies at most kEventSize bytes: a shorter span leaves the rest of the record as constructed,
  // a longer one is cut off.
  std::copy_n(bytes.begin(), std::min(bytes.size(), kEventSize), e.bytes_.begin());
  return e;
}

std::uint32_t Event::identifier() const { return get_u32_le(bytes_.data()); }
void Event::set_identifier(std::uint32_t identifier) { put_u32(bytes_.data(), identifier); }
EventType Event::event_type() const { return event_type_from_byte(bytes_[4]).value_or(EventType::UnknownType); }

Location Event::location() const {
  // Point at 0, mapping at 8, three reserved bytes at 9 and the barrel rotation at 12, 16 bytes in
  // all. The reserved bytes are carried along, so reading a location and writing it back loses
  // nothing.
  const auto* p = bytes_.data() + kFirstPayload;
  return {get_point(p), p[8], {p[9], p[10], p[11]}, get_f32(p + 12)};
}
// Fills all 16 bytes, so a pan, pinch, rotation, key or action set earlier is overwritten.
void Event::set_location(const Location& v) {
  auto* p = bytes_.data() + kFirstPayload;
  put_point(p, v.point);
  p[8] = v.mapping;
  std::copy(v.reserved.begin(), v.reserved.end(), p + 9);
  put_f32(p + 12, v.stylus_barrel_rotation);
}
Pan Event::pan() const {
  const auto* p = bytes_.data() + kFirstPayload;
  return {get_point(p), get_point(p + 8)};
}
void Event::set_pan(const Pan& v) {
  auto* p = bytes_.data() + kFirstPayload;
  put_point(p, v.location);
  put_point(p + 8, v.previous_location);
}
Pinch Event::pinch() const {
  const auto* p = bytes_.data() + kFirstPayload;
  return {get_point(p), get_point(p + 8)};
}
void Event::set_pinch(const Pinch& v) {
  auto* p = bytes_.data() + kFirstPayload;
  put_point(p, v.location_a);
  put_point(p + 8, v.location_b);
}
Rotation Event::rotation() const {
  const auto* p = bytes_.data() + kFirstPayload;
  return {get_point(p), get_f32(p + 8)};
}
// Uses 12 bytes and leaves the four after them as they were.
void Event::set_rotation(const Rotation& v) {
  auto* p = bytes_.data() + kFirstPayload;
  put_point(p, v.location);
  put_f32(p + 8, v.degrees);
}
Key Event::key() const {
  // Modifiers at 0, key code at 4, state at 8. Bytes 6 and 7 are a gap that this does not read and
  // set_key does not write.
  const auto* p = bytes_.data() + kFirstPayload;
  return {get_u32_le(p), get_u16_le(p + 4), get_u32_le(p + 8)};
}
void Event::set_key(const Key& v) {
  auto* p = bytes_.data() + kFirstPayload;
  put_u32(p, v.modifier_flags);
  put_u16(p + 4, v.key_code);
  put_u32(p + 8, v.state);
}
KeyCombo Event::key_combo() const {
  const auto* p = bytes_.data() + kFirstPayload;
  return {get_u32_le(p), get_u16_le(p + 4)};
}
// Writes the same places as the first two fields of a Key, so key_code() works for both. A state
// left at offset 8 by set_key is not cleared.
void Event::set_key_combo(const KeyCombo& v) {
  auto* p = bytes_.data() + kFirstPayload;
  put_u32(p, v.modifier_flags);
  put_u16(p + 4, v.key_code);
}
Action Event::action() const { return {get_u32_le(bytes_.data() + kFirstPayload)}; }
void Event::set_action(const Action& v) { put_u32(bytes_.data() + kFirstPayload, v.action_type); }

Stylus Event::stylus() const {
  // Pressure at 0, tilt at 4 to 11, then four single bytes, 16 in all.
  const auto* p = bytes_.data() + kSecondPayload;
  return {get_f32(p), get_point(p + 4), p[12], p[13], p[14], p[15]};
}
void Event::set_stylus(const Stylus& v) {
  auto* p = bytes_.data() + kSecondPayload;
  put_f32(p, v.pressure);
  put_point(p + 4, v.tilt);
  p[12] = v.tap_count;
  p[13] = v.reserved_0;
  p[14] = v.reserved_1;
  p[15] = v.flags;
}
// Touches two bytes only; whatever else the area held, such as a stylus's tilt, stays.
void Event::set_mouse(const Mouse& v) {
  bytes_[kSecondPayload] = v.click_count;
  bytes_[kSecondPayload + 1] = v.button;
}
// The deltas are signed but travel as plain 16-bit patterns: -3 is stored as FD FF, read as 65533
// and turned back into -3 by the cast.
ScrollWheel Event::scroll_wheel() const {
  const auto* p = bytes_.data() + kSecondPayload;
  return {static_cast<std::int16_t>(get_u16_le(p)), static_cast<std::int16_t>(get_u16_le(p + 2)), p[4], p[5]};
}
void Event::set_scroll_wheel(const ScrollWheel& v) {
  auto* p = bytes_.data() + kSecondPayload;
  put_u16(p, static_cast<std::uint16_t>(v.delta_x));
  put_u16(p + 2, static_cast<std::uint16_t>(v.delta_y));
  p[4] = v.scroll_phase;
  p[5] = v.momentum_phase;
}
PanMeta Event::pan_meta() const { return {get_point(bytes_.data() + kSecondPayload)}; }
void Event::set_pan_meta(const PanMeta& v) { put_point(bytes_.data() + kSecondPayload, v.velocity); }
PinchMeta Event::pinch_meta() const {
  const auto* p = bytes_.data() + kSecondPayload;
  return {get_f32(p), get_f32(p + 4)};
}
void Event::set_pinch_meta(const PinchMeta& v) {
  auto* p = bytes_.data() + kSecondPayload;
  put_f32(p, v.scale);
  put_f32(p + 4, v.velocity);
}
// The same four bytes as pinch_meta().scale, so setting either one changes what the other reads.
float Event::scale() const { return get_f32(bytes_.data() + kSecondPayload); }
void Event::set_scale(float v) { put_f32(bytes_.data() + kSecondPayload, v); }

std::uint16_t Event::key_code() const { return get_u16_le(bytes_.data() + kFirstPayload + 4); }
// Changes the code alone and keeps the modifiers and the state, for a Key and a KeyCombo alike.
void Event::set_key_code(std::uint16_t code) { put_u16(bytes_.data() + kFirstPayload + 4, code); }

std::string Event::text() const {
  // The raw byte, because the branches below compare numbers. From 54 up the name is UnknownType
  // and no branch matches, so no payload is printed. Types 0, 35, 39 to 41 and 47 have no branch
  // either: a sentinel numbered 5 gives "Event { identifier: 5, event_type: EndSentinelType }".
  const auto t = type_byte();
  std::string out = fmt::format("Event {{ identifier: {}, event_type: {}", identifier(),
                                t < kEventTypeCount ? kNames[t] : std::string_view("UnknownType"));
  // The short form leaves out the mapping and the barrel rotation, and neither form prints the
  // reserved bytes.
  const auto location_text = [&](bool point_only) {
    const auto l = location();
    if (point_only) return fmt::format("location: Location {{ point: {} }}", point_text(l.point));
    return fmt::format(
        "location: Location {{ point: {}, meta: LocationMeta {{ mapping: {} }}, stylus_barrel_rotation: {} }}",
        point_text(l.point), mapping_name(l.mapping), l.stylus_barrel_rotation);
  };
  // Pen, eraser and hover records. A flags byte other than 0 prints as Eraser, whichever bits are
  // set.
  if (t >= 1 && t <= 9) {
    const auto s = stylus();
    out += ", " + location_text(false) +
           fmt::format(", stylus: Stylus {{ pressure: {}, tilt: {}, tap_count: {}, flags: {} }}", s.pressure,
                       point_text(s.tilt), s.tap_count, s.flags ? "Eraser" : "None");
  } else if (t >= 10 && t <= 19) {
    const auto m = mouse();
    out += ", " + location_text(false) +
           fmt::format(", mouse: Mouse {{ click_count: {}, button: {} }}", m.click_count, m.button);
  } else if (t == 20) {
    const auto s = scroll_wheel();
    out += ", " + location_text(true) +
           fmt::format(", scroll_wheel: ScrollWheel {{ delta_x: {}, delta_y: {}, scroll_phase: {}, momentum_phase: {} }}",
                       s.delta_x, s.delta_y, s.scroll_phase, s.momentum_phase);
  } else if ((t >= 21 && t <= 23) || (t >= 51 && t <= 53)) {
    // Types 51 to 53, the Pan3 records, have the layout of the pans at 21 to 23 and share their
    // text.
    const auto p = pan();
    out += fmt::format(", pan: Pan {{ location: {}, previous_location: {} }}, pan_meta: PanMeta {{ velocity: {} }}",
                       point_text(p.location), point_text(p.previous_location), point_text(pan_meta().velocity));
  } else if (t >= 24 && t <= 26) {
    const auto p = pinch();
    const auto m = pinch_meta();
    out += fmt::format(", pinch: Pinch {{ location_a: {}, location_b: {} }}, pinch_meta: PinchMeta {{ scale: {}, velocity: {} }}",
                       point_text(p.location_a), point_text(p.location_b), m.scale, m.velocity);
  } else if ((t >= 27 && t <= 30)) {
    out += ", " + location_text(true);
  } else if ((t >= 31 && t <= 34) || t == 36) {
    // Type 36, SelectionZoom100Type, carries a scale just as 31 to 34 do; 35 between them does not
    // and is left out.
    out += ", " + location_text(true) + fmt::format(", scale: {}", scale());
  } else if (t == 37 || t == 38) {
    out += ", " + location_text(false);
  } else if (t == 42) {
    out += fmt::format(", button: Button {{ index: {} }}", button().index);
  } else if (t == 43) {
    out += fmt::format(", letter: Letter {{ char: {} }}", letter().character);
  } else if (t == 44) {
    const auto k = key();
    out += fmt::format(", key: Key {{ modifier_flags: {}, key_code: {}, state: {} }}", k.modifier_flags, k.key_code,
                       key_state_name(k.state));
  } else if (t == 45) {
    const auto k = key_combo();
    out += fmt::format(", key_combo: KeyCombo {{ modifier_flags: {}, key_code: {} }}", k.modifier_flags, k.key_code);
  } else if (t == 46) {
    const auto a = action().action_type;
    // Action 1 is the one with a name; another value prints as its number.
    out += fmt::format(", action: Action {{ action_type: {} }}", a == 1 ? std::string("Crash") : fmt::format("{}", a));
  } else if (t >= 48 && t <= 50) {
    const auto r = rotation();
    out += fmt::format(", rotation: Rotation {{ location: {}, degrees: {} }}", point_text(r.location), r.degrees);
  }
  // A plain string and not a format, so the brace is written once.
  out += " }";
  return out;
}

}  // namespace sorvik_services_shared::event
