// Gesture events (rotate, scroll, magnify, swipe) in place of CoreGraphics' serialized event data:
// a serialized event is a run of 8-byte field records (0x00 0x01, a kind byte 0x40 for a 32-bit
// integer or 0xC0 for a 32-bit float, the field number, the value big-endian), and making an event
// from such bytes reads the fields a gesture carries. This platform's serialized empty event is
// the records of its type and flags. Plain functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::coregraphics {

inline constexpr std::uint32_t kCGEventTypeGesture = 29;
inline constexpr std::uint8_t kGestureRecordInteger = 0x40;
inline constexpr std::uint8_t kGestureRecordFloat = 0xC0;
inline constexpr std::size_t kGestureRecordSize = 8;

// Gesture subtypes and phases.
inline constexpr std::uint32_t kGestureSubtypeRotate = 5, kGestureSubtypeScroll = 6, kGestureSubtypeMagnify = 8,
                               kGestureSubtypeSwipe = 16;
inline constexpr std::uint32_t kGesturePhaseBegan = 1, kGesturePhaseChanged = 2, kGesturePhaseEnded = 4;

// Field numbers of the records.
inline constexpr std::uint8_t kGestureFieldSubtype = 110, kGestureFieldMagnification = 113,
                              kGestureFieldRotation = 114, kGestureFieldSwipeDirection = 115,
                              kGestureFieldNextSubtype = 117, kGestureFieldScrollX = 118, kGestureFieldScrollY = 119,
                              kGestureFieldPhase = 132;
// This platform's fields of the event's own type and flags.
inline constexpr std::uint8_t kSerializedFieldType = 0xF0, kSerializedFieldFlags = 0xF1;

struct GestureEvent {
  std::uint32_t subtype = 0;
  std::uint32_t phase = 0;
  float rotation = 0;
  float scrollX = 0;
  float scrollY = 0;
  float magnification = 0;
  std::int32_t swipeDirection = 0;
  std::int32_t nextSubtype = 0;
  friend bool operator==(const GestureEvent&, const GestureEvent&) = default;
};

void append_gesture_record(std::vector<std::uint8_t>& out, std::uint8_t field, std::uint32_t value);
void append_gesture_record(std::vector<std::uint8_t>& out, std::uint8_t field, float value);

// The serialized form of a new empty event of `type` with `flags`.
std::vector<std::uint8_t> serialized_empty_event(std::uint32_t type, std::uint32_t flags);

// The gesture event the bytes describe; none when they are not whole well-formed records or do not
// make a gesture event (type 29).
std::optional<GestureEvent> gesture_event_from_data(std::span<const std::uint8_t> data);

}  // namespace platform::coregraphics
