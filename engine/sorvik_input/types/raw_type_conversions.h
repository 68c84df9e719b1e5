// From the 40-byte record to its typed view. Types without a typed form are refused with
// UnimplementedEventType; the caller decides what becomes of them (the renderer forwards them).
#pragma once

#include <expected>
#include <span>
#include <string>
#include <variant>

#include "sorvik_input/types/types.h"
#include "sorvik_services/shared/event/event.h"

namespace sorvik_input::types::raw_type_conversions {

using RawEvent = sorvik_services_shared::event::Event;
using RawEventType = sorvik_services_shared::event::EventType;

struct EventError {
  struct Io {
    std::string message;
  };
  struct UnimplementedEventType {
    RawEventType type;
  };
  struct Protocol {
    sorvik_services_shared::event::EventError error;
  };
  std::variant<Io, UnimplementedEventType, Protocol> value;

  // "IO Error: {}", "Unimplemented EventType: {}", "Event protocol error: {}".
  std::string text() const;
};

std::expected<EventType, EventError> event_for_pen(const RawEvent& event);
std::expected<EventType, EventError> event_for_mouse(const RawEvent& event);
std::expected<EventType, EventError> event_for_orivane(const RawEvent& event);
std::expected<EventType, EventError> event_for_pan_gesture(const RawEvent& event);
std::expected<EventType, EventError> event_for_pinch_gesture(const RawEvent& event);
std::expected<EventType, EventError> event_for_rotation_gesture(const RawEvent& event);

// The typed view of a valid record.
std::expected<EventType, EventError> convert(const RawEvent& event);
// The validating conversion of the bytes, then the typed view.
std::expected<EventType, EventError> try_from(std::span<const std::uint8_t> bytes);

}  // namespace sorvik_input::types::raw_type_conversions
