// The 40-byte record: its 54 types, the payload offsets, the validating conversion and the text form.
#include <gtest/gtest.h>

#include <set>

#include "sorvik_services/shared/event/event.h"

namespace sorvik_services_shared::event {
namespace {

TEST(EventRecord, TheTypeTableHas54NamedTypes) {
  // Samples names across the table, including its first value, 0, and its last, 53.
  const std::vector<std::pair<int, std::string_view>> some = {
      {0, "UnknownType"},          {1, "PenDownType"},     {9, "HoverUpType"},       {10, "MouseMovedType"},
      {16, "OtherMouseUpType"},    {20, "ScrollWheelType"}, {23, "PanEndedType"},     {27, "SelectionWillMoveType"},
      {36, "SelectionZoom100Type"}, {39, "EnterMoveAndZoom"}, {41, "MoveAndZoom100"},  {42, "ButtonType"},
      {45, "KeyComboType"},        {46, "PerformActionType"}, {47, "EndSentinelType"}, {48, "RotationBeginType"},
      {51, "Pan3BeginType"},       {53, "Pan3EndedType"},
  };
  for (const auto& [value, name] : some) EXPECT_EQ(event_type_name(*event_type_from_byte(value)), name) << value;
  // A set drops duplicates, so reaching 54 entries proves that no two types share a name.
  std::set<std::string_view> names;
  for (int v = 0; v < 54; ++v) {
    auto t = event_type_from_byte(static_cast<std::uint8_t>(v));
    ASSERT_TRUE(t) << v;
    names.insert(event_type_name(*t));
    std::array<std::uint8_t, 40> bytes{};
    // Byte 4 holds the type. With the rest of the record zero, a successful conversion shows that
    // each type is accepted without any payload.
    bytes[4] = static_cast<std::uint8_t>(v);
    EXPECT_TRUE(Event::try_from(bytes)) << v;
  }
  EXPECT_EQ(names.size(), 54u);
  // The first value past the table must be rejected.
  EXPECT_FALSE(event_type_from_byte(54));
}

TEST(EventRecord, ValidatingConversion) {
  struct Case {
    std::size_t length;
    std::uint8_t type;
    std::optional<EventError> error;
  };
  // Lengths 39 and 41 sit on either side of the valid 40 and use the valid type 1, so only the
  // length can be at fault. Types 54 and 255 are the first value past the table and the highest a
  // byte can hold; 53 is the last valid one.
  const std::vector<Case> cases = {
      {39, 1, EventError{EventError::Kind::WrongLength}},
      {41, 1, EventError{EventError::Kind::WrongLength}},
      {40, 54, EventError{EventError::Kind::UnknownEventType, 54}},
      {40, 255, EventError{EventError::Kind::UnknownEventType, 255}},
      {40, 53, std::nullopt},
  };
  for (const auto& c : cases) {
    // A non-zero filler makes it visible if the conversion clears or normalises bytes the type
    // does not use.
    std::vector<std::uint8_t> bytes(c.length, 0xAB);
    bytes[4] = c.type;
    auto e = Event::try_from(bytes);
    if (c.error) {
      ASSERT_FALSE(e);
      EXPECT_EQ(e.error(), *c.error);
    } else {
      ASSERT_TRUE(e);
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), e->bytes().begin())) << "unused bytes are kept as they came";
    }
  }
  EXPECT_EQ(EventError{EventError::Kind::WrongLength}.text(), "Given data isn't the right length for an Event struct");
  EXPECT_EQ((EventError{EventError::Kind::UnknownEventType, 54}.text()), "EventType of 54 doesn't match a known variant");
  const std::array<std::uint8_t, 3> short_bytes{1, 2, 3};
  // The unchecked form accepts a slice shorter than the identifier itself: bytes 1, 2, 3 read as
  // 0x030201, with the missing top byte taken as zero.
  EXPECT_EQ(Event::from_slice_unchecked(short_bytes).identifier(), 0x030201u);
}

TEST(EventRecord, PayloadsLieAtTheirOffsetsLittleEndian) {
  // Every byte of the identifier differs, so a wrong byte order would show: 0x04030201 is stored
  // as 1, 2, 3, 4, followed by the type byte, 44.
  Event e(0x04030201, EventType::KeyType);
  e.set_key({0xA1A2A3A4, 0xB1B2, 2});
  const auto& b = e.bytes();
  EXPECT_EQ((std::array<int, 5>{b[0], b[1], b[2], b[3], b[4]}), (std::array<int, 5>{1, 2, 3, 4, 44}));
  EXPECT_EQ((std::array<int, 4>{b[8], b[9], b[10], b[11]}), (std::array<int, 4>{0xA4, 0xA3, 0xA2, 0xA1}));
  EXPECT_EQ((std::array<int, 2>{b[12], b[13]}), (std::array<int, 2>{0xB2, 0xB1}));
  EXPECT_EQ(b[16], 2);
  EXPECT_EQ(e.key_code(), 0xB1B2);

  Event pen(1, EventType::PenDownType);
  pen.set_location({{1.0f, -1.0f}, 2, {0, 0, 0}, 0.5f});
  // Set after the location in the same record, so the checks below also show that the two payloads
  // do not overwrite each other. As a float, 0.25 is 0x3E800000, hence 0, 0, 0x80, 0x3E.
  pen.set_stylus({0.25f, {29.0f, 25.0f}, 3, 0, 0, 1});
  const auto& p = pen.bytes();
  EXPECT_EQ((std::array<int, 4>{p[8], p[9], p[10], p[11]}), (std::array<int, 4>{0, 0, 0x80, 0x3F})) << "x = 1.0";
  EXPECT_EQ(p[16], 2) << "mapping";
  EXPECT_EQ((std::array<int, 4>{p[24], p[25], p[26], p[27]}), (std::array<int, 4>{0, 0, 0x80, 0x3E})) << "pressure";
  EXPECT_EQ(p[36], 3) << "tap count";
  EXPECT_EQ(p[39], 1) << "flags";

  Event scroll(2, EventType::ScrollWheelType);
  scroll.set_scroll_wheel({-2, 300, 1, 4});
  EXPECT_EQ(scroll.scroll_wheel().delta_x, -2);
  // The low byte of -2 in two's complement is 0xFE; the getter above must restore the sign.
  EXPECT_EQ(scroll.bytes()[24], 0xFE);
  EXPECT_EQ(scroll.bytes()[28], 1);
  EXPECT_EQ(scroll.bytes()[29], 4);
}

TEST(EventRecord, TextFormShowsThePayloadsTheTypeUses) {
  Event key(5, EventType::KeyType);
  key.set_key({0, 4, 2});
  EXPECT_EQ(key.text(), "Event { identifier: 5, event_type: KeyType, key: Key { modifier_flags: 0, key_code: 4, state: Up } }");
  Event crash(1234, EventType::PerformActionType);
  crash.set_action({1});
  EXPECT_EQ(crash.text(), "Event { identifier: 1234, event_type: PerformActionType, action: Action { action_type: Crash } }");
  // A type without a payload prints just the identifier and the type.
  EXPECT_EQ(Event(9, EventType::EndSentinelType).text(), "Event { identifier: 9, event_type: EndSentinelType }");
  Event eraser(1, EventType::EraserDownType);
  eraser.set_stylus({0, {0, 0}, 0, 0, 0, 7});
  // Searches for the flag text alone, so the wording of the other stylus fields is left open.
  EXPECT_NE(eraser.text().find("flags: Eraser"), std::string::npos);
}

}  // namespace
}  // namespace sorvik_services_shared::event
