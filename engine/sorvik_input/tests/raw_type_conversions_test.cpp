// The typed view of the record: the per-type conversions and what has no typed form.
#include <gtest/gtest.h>

#include "sorvik_input/types/raw_type_conversions.h"
#include "support/log_capture.h"

namespace sorvik_input::types::raw_type_conversions {
namespace {

using sorvik_services_shared::event::Event;
using T = sorvik_services_shared::event::EventType;

// The identifier is fixed at 1 because no conversion reads it; each test sets just the payload it
// checks.
Event record(T type) { return Event(1, type); }

TEST(RawTypeConversions, PenTypesCarryTheirKindAndState) {
  struct Case {
    T type;
    PenEventType pen;
    PenMouseState state;
  };
  // Pen types run in threes, one kind after another, with Down, Dragged and Up inside each. These
  // four rows touch all three kinds and all three states.
  const std::vector<Case> cases = {
      {T::PenDownType, PenEventType::Pen, PenMouseState::Down},
      {T::PenUpType, PenEventType::Pen, PenMouseState::Up},
      {T::EraserDraggedType, PenEventType::Eraser, PenMouseState::Dragged},
      {T::HoverUpType, PenEventType::Hover, PenMouseState::Up},
  };
  for (const auto& c : cases) {
    auto e = record(c.type);
    // The last value, 1.5, is the barrel rotation. It travels with the location in the record but
    // has to come out inside the typed stylus. The three nines have no place in the typed view.
    e.set_location({{0.5f, -0.25f}, 2, {9, 9, 9}, 1.5f});
    e.set_stylus({0.75f, {29, 25}, 2, 0, 0, 1});
    auto typed = convert(e);
    ASSERT_TRUE(typed);
    const auto& pen = std::get<PenEvent>(*typed);
    EXPECT_EQ(pen.pen_type, c.pen);
    EXPECT_EQ(pen.state, c.state);
    EXPECT_EQ(pen.location, (Point{0.5f, -0.25f}));
    EXPECT_EQ(pen.stylus, (Stylus{{29, 25}, 0.75f, 1.5f, 2, 1}));
  }
}

TEST(RawTypeConversions, MouseButtons) {
  auto other = record(T::OtherMouseDownType);
  // Click count 2, button 0. For the other-button types, button 0 becomes MiddleButton, while a
  // different number such as the 3 below is kept in OtherButton.
  other.set_mouse({2, 0});
  EXPECT_EQ(std::get<MouseEvent>(*convert(other)).event_type, (MouseEventType{MouseEventType::MiddleButton{PenMouseState::Down}}));
  other.set_mouse({2, 3});
  EXPECT_EQ(std::get<MouseEvent>(*convert(other)).event_type, (MouseEventType{MouseEventType::OtherButton{3, PenMouseState::Down}}));
  EXPECT_EQ(std::get<MouseEvent>(*convert(other)).click_count, 2);
  // No mouse payload is set here: for right-button and move types the variant follows from the
  // event type alone.
  EXPECT_EQ(std::get<MouseEvent>(*convert(record(T::RightMouseUpType))).event_type,
            (MouseEventType{MouseEventType::RightButton{PenMouseState::Up}}));
  EXPECT_EQ(std::get<MouseEvent>(*convert(record(T::MouseMovedType))).event_type, (MouseEventType{MouseEventType::Moved{}}));
}

TEST(RawTypeConversions, GesturesKeysAndTheRest) {
  auto pan3 = record(T::Pan3MovedType);
  pan3.set_pan({{0.1f, 0.2f}, {0.3f, 0.4f}});
  pan3.set_pan_meta({{5, 6}});
  EXPECT_EQ(std::get<PanGestureEvent>(*convert(pan3)),
            (PanGestureEvent{{0.1f, 0.2f}, {0.3f, 0.4f}, {5, 6}, 3, GestureState::Moved}));
  EXPECT_EQ(std::get<PanGestureEvent>(*convert(record(T::PanBeginType))).finger_count, 2);

  auto pinch = record(T::PinchEndedType);
  pinch.set_pinch_meta({1.5f, 0.25f});
  EXPECT_EQ(std::get<PinchGestureEvent>(*convert(pinch)).state, GestureState::Ended);
  EXPECT_EQ(std::get<PinchGestureEvent>(*convert(pinch)).scale, 1.5f);

  auto key = record(T::KeyType);
  // The state 0x0102 masked with 0xFF leaves 2, which is KeyState::Up; the high byte 0x01 must not
  // leak into the typed state.
  key.set_key({8, 4, 0x0102});
  EXPECT_EQ(std::get<KeyboardEvent>(*convert(key)), (KeyboardEvent{KeyCode{KeyCode::Code{4}}, 8, KeyState{2}}))
      << "only the low byte of the state is kept";

  EXPECT_EQ(std::get<RotationGestureEvent>(*convert(record(T::RotationMovedType))).state, GestureState::Moved);
  EXPECT_TRUE(std::holds_alternative<EndSentinel>(*convert(record(T::EndSentinelType))));
  EXPECT_TRUE(std::holds_alternative<OrivaneFullscreen>(*convert(record(T::SelectionFullscreenType))));
  auto pinching = record(T::SelectionPinchingType);
  pinching.set_scale(2.0f);
  // No location was set on the record, so the typed event is expected to carry (0, 0) next to the
  // scale.
  EXPECT_EQ(std::get<OrivaneSelectionPinchEvent>(*convert(pinching)),
            (OrivaneSelectionPinchEvent{{0, 0}, 2.0f, OrivaneSelectionState::Changing}));
}

TEST(RawTypeConversions, RefusalsAndTheirTexts) {
  sorvik_net::test::LogCapture logs;
  // These types match none of the ranges in convert, so they are refused without a log line, which
  // the empty log below confirms.
  for (T t : {T::UnknownType, T::ButtonType, T::LetterType, T::KeyComboType, T::PerformActionType}) {
    auto typed = convert(record(t));
    ASSERT_FALSE(typed);
    EXPECT_TRUE(std::holds_alternative<EventError::UnimplementedEventType>(typed.error().value));
  }
  EXPECT_EQ(convert(record(T::ButtonType)).error().text(), "Unimplemented EventType: ButtonType");
  EXPECT_TRUE(logs.lines("sorvik_input::types::raw_type_conversions").empty());

  // This type is refused as well, but by event_for_orivane, which writes a warning before it
  // returns the error.
  EXPECT_FALSE(convert(record(T::SelectionZoomInType)));
  EXPECT_EQ(logs.lines("sorvik_input::types::raw_type_conversions"),
            std::vector<std::string>{"WARN Unhandled Orivane event: SelectionZoomInType"});

  // Forty bytes is the length of a record and index 4 holds its type, so just the type is at fault
  // in this first case.
  std::vector<std::uint8_t> bytes(40, 0);
  bytes[4] = 54;
  EXPECT_EQ(try_from(bytes).error().text(), "Event protocol error: EventType of 54 doesn't match a known variant");
  // Byte 4 still holds 54, yet the length is what gets reported: the length check comes before the
  // type check.
  bytes.pop_back();
  EXPECT_EQ(try_from(bytes).error().text(), "Event protocol error: Given data isn't the right length for an Event struct");
}

}  // namespace
}  // namespace sorvik_input::types::raw_type_conversions
