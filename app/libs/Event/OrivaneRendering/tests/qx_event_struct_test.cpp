/*
 * Checks the log text of event records, one case per layout, plus the null record and a lone
 * point. The helper assembles each record byte by byte, so the expected little-endian layout does
 * not depend on the host's byte order.
 */
#include "app/libs/Event/OrivaneRendering/qx_event_struct.h"

#include <bit>
#include <cstring>
#include <gtest/gtest.h>

namespace app::event_rendering {
namespace {

// Only the low `width` bytes of the value are written: 0xFFFE in two bytes is read back as -2.
struct Field {
  std::size_t offset;
  std::uint32_t value;
  std::size_t width;
};

QXEventStruct record(std::uint32_t sequence, std::uint8_t type, std::initializer_list<Field> fields = {}) {
  QXEventStruct r{};
  for (std::size_t i = 0; i < 4; ++i) r[i] = static_cast<std::uint8_t>(sequence >> (8 * i));
  r[4] = type;
  for (const auto& f : fields) {
    // A width above 4 would shift a 32-bit value by its full size, which is undefined.
    for (std::size_t i = 0; i < f.width; ++i) r[f.offset + i] = static_cast<std::uint8_t>(f.value >> (8 * i));
  }
  return r;
}

// Lets a float pass through Field's integer value with its exact bit pattern.
std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

TEST(QXEventStruct, DescriptionsReadTheirFieldsLittleEndian) {
  const struct {
    QXEventStruct record;
    const char* text;
  } cases[] = {
      {record(7, 1, {{8, bits(0.5f), 4}, {12, bits(-0.25f), 4}, {24, bits(1.0f), 4}, {36, 2, 1}}),
       "[#7 QXEventPenDownType(0.500, -0.250 p:1.000 click#2)]"},
      {record(8, 2, {{8, bits(0.5f), 4}, {12, bits(0.5f), 4}}), "[#8 QXEventPenDraggedType(0.500, 0.500 p:0.000)]"},
      {record(1, 8, {{39, 1, 1}}), "[#1 HoverDragged(0.00, 0.00), eraser = 1]"},
      {record(1, 20, {{24, 0xFFFE, 2}, {26, 3, 2}, {28, 0xFF, 1}, {29, 2, 1}}),
       "[#1 QXEventScrollWheelType(-2, 3) scrollPhase:-1 momentumPhase:2]"},
      {record(1, 22, {{8, bits(1.0f), 4}, {16, bits(0.5f), 4}}),
       "[#1 QXEventPanMovedType( {0.500, 0.000} => {1.000, 0.000} )]"},
      {record(1, 44, {{8, 0x100000, 4}, {12, 0x2A, 2}, {16, 2, 4}}), "[#1 QXEventKey(2A mod:100000 up:2)]"},
      {record(1, 45, {{8, 0x12, 1}, {12, 6, 1}}), "[#1 QXEventKeyCombo(6 mod:12)]"},
      {record(1, 42, {{8, 3, 1}}), "[#1 QXEventButton(3)]"},
      {record(0x01020304, 46), "[#16909060 Event type:46]"},
      {record(1, 50), "[#1 QXEventRotationEndedType]"},
  };
  // Sequence 0x01020304 has to print as 16909060; read in the opposite order it would be 67305985.
  for (const auto& c : cases) EXPECT_EQ(QXStringFromEvent(c.record.data()), c.text);
  EXPECT_EQ(QXStringFromEvent(nullptr), "[NULL event]");
  // The float nearest to 1.005 lies slightly below it, hence 1.00 and not 1.01.
  EXPECT_EQ(QXStringFromEventPoint(1.005f, -2.0f), "EventPoint {1.00, -2.00}");
}

}  // namespace
}  // namespace app::event_rendering
