#include "platform/coregraphics/gesture_event.h"

#include <bit>
#include <cmath>

namespace platform::coregraphics {

namespace {

void append(std::vector<std::uint8_t>& out, std::uint8_t kind, std::uint8_t field, std::uint32_t bits) {
  out.insert(out.end(), {0x00, 0x01, kind, field, static_cast<std::uint8_t>(bits >> 24),
                         static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 8),
                         static_cast<std::uint8_t>(bits)});
}

}  // namespace

void append_gesture_record(std::vector<std::uint8_t>& out, std::uint8_t field, std::uint32_t value) {
  append(out, kGestureRecordInteger, field, value);
}

void append_gesture_record(std::vector<std::uint8_t>& out, std::uint8_t field, float value) {
  append(out, kGestureRecordFloat, field, std::bit_cast<std::uint32_t>(value));
}

std::vector<std::uint8_t> serialized_empty_event(std::uint32_t type, std::uint32_t flags) {
  std::vector<std::uint8_t> out;
  append_gesture_record(out, kSerializedFieldType, type);
  append_gesture_record(out, kSerializedFieldFlags, flags);
  return out;
}

std::optional<GestureEvent> gesture_event_from_data(std::span<const std::uint8_t> data) {
  if (data.size() % kGestureRecordSize != 0) return std::nullopt;
  GestureEvent event;
  bool gesture = false;
  for (std::size_t at = 0; at < data.size(); at += kGestureRecordSize) {
    const auto* r = data.data() + at;
    const bool integer = r[2] == kGestureRecordInteger;
    if (r[0] != 0x00 || r[1] != 0x01 || (!integer && r[2] != kGestureRecordFloat)) return std::nullopt;
    const std::uint32_t bits = (static_cast<std::uint32_t>(r[4]) << 24) | (static_cast<std::uint32_t>(r[5]) << 16) |
                               (static_cast<std::uint32_t>(r[6]) << 8) | r[7];
    const float real = integer ? static_cast<float>(static_cast<std::int32_t>(bits)) : std::bit_cast<float>(bits);
    // A float that no 32-bit integer holds reads as 0.
    const bool fits = std::isfinite(real) && std::fabs(real) < 2147483648.0f;
    const auto whole = integer ? static_cast<std::int32_t>(bits) : (fits ? static_cast<std::int32_t>(real) : 0);
    switch (r[3]) {
      case kSerializedFieldType: gesture = whole == static_cast<std::int32_t>(kCGEventTypeGesture); break;
      case kGestureFieldSubtype: event.subtype = static_cast<std::uint32_t>(whole); break;
      case kGestureFieldPhase: event.phase = static_cast<std::uint32_t>(whole); break;
      case kGestureFieldRotation: event.rotation = real; break;
      case kGestureFieldScrollX: event.scrollX = real; break;
      case kGestureFieldScrollY: event.scrollY = real; break;
      case kGestureFieldMagnification: event.magnification = real; break;
      case kGestureFieldSwipeDirection: event.swipeDirection = whole; break;
      case kGestureFieldNextSubtype: event.nextSubtype = whole; break;
      default: break;  // fields a gesture does not read
    }
  }
  if (!gesture) return std::nullopt;
  return event;
}

}  // namespace platform::coregraphics
