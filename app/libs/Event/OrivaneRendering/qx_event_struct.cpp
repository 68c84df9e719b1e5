/*
 * Reads little-endian fields out of a raw input record and turns records into short log texts. The
 * wider readers are built on the narrower ones, so byte order is settled in the 16-bit read alone.
 * A description is sought in three stages: fixed names, then formats that take just the point at
 * bytes 8 and 12, then a switch for types with fields of their own. Nothing here checks lengths:
 * the caller must pass a full record, since the texts read as far as byte 39.
 */
#include "app/libs/Event/OrivaneRendering/qx_event_struct.h"

#include <bit>
#include <fmt/format.h>

namespace app::event_rendering {

std::uint8_t QXEventByte(const std::uint8_t* record, std::size_t offset) { return record[offset]; }

std::uint16_t QXEventUInt16(const std::uint8_t* record, std::size_t offset) {
  // The byte at the lower address is the low half: 0x34 followed by 0x12 gives 0x34 | 0x1200 =
  // 0x1234.
  return static_cast<std::uint16_t>(record[offset] | (record[offset + 1] << 8));
}

std::int16_t QXEventInt16(const std::uint8_t* record, std::size_t offset) {
  // The same bits read as two's complement, so the bytes FF FF give -1.
  return static_cast<std::int16_t>(QXEventUInt16(record, offset));
}

std::uint32_t QXEventUInt32(const std::uint8_t* record, std::size_t offset) {
  // Bytes 78 56 34 12 give 0x5678 and 0x1234, joined as 0x12345678. The upper half is widened to
  // unsigned before the shift, which would otherwise be done in signed int.
  return static_cast<std::uint32_t>(QXEventUInt16(record, offset)) |
         (static_cast<std::uint32_t>(QXEventUInt16(record, offset + 2)) << 16);
}

float QXEventFloat(const std::uint8_t* record, std::size_t offset) {
  // Reinterprets the bits without converting the number: 0x3F800000 becomes 1.0. NaN and infinity
  // pass through, so callers that compute with the result check it first.
  return std::bit_cast<float>(QXEventUInt32(record, offset));
}

namespace {

std::string xy(const char* format, const std::uint8_t* r) {
  // The format is chosen at run time, so fmt cannot check it while compiling. A pointText entry
  // with more than two placeholders would throw when the record is logged.
  return fmt::format(fmt::runtime(format), QXEventFloat(r, 8), QXEventFloat(r, 12));
}

// Names for types whose text carries no values. Null means the type is not in this table and the
// caller looks further.
const char* plainText(std::uint8_t type) {
  switch (type) {
    case 4: return "QXEventEraserDownType";
    case 5: return "QXEventEraserDraggedType";
    case 6: return "QXEventEraserUpType";
    case 11: return "QXEventLeftMouseDownType";
    case 12: return "QXEventLeftMouseDraggedType";
    case 13: return "QXEventLeftMouseUpType";
    case 17: return "QXEventRightMouseDownType";
    case 18: return "QXEventRightMouseDraggedType";
    case 19: return "QXEventRightMouseUpType";
    case 21: return "QXEventPanBeginType";
    case 23: return "QXEventPanEndedType";
    case 24: return "QXEventPinchBeginType";
    case 25: return "QXEventPinchMovedType";
    case 26: return "QXEventPinchEndedType";
    case 27: return "QXEventSelectionWillMove";
    case 30: return "QXEventSelectionDidCancelMove";
    case 31: return "QXEventSelectionWillPinchType";
    case 33: return "QXEventSelectionDidPinchType";
    case 34: return "QXEventSelectionDidCancelPinchType";
    case 48: return "QXEventRotationBeginType";
    case 49: return "QXEventRotationMovedType";
    case 50: return "QXEventRotationEndedType";
    default: return nullptr;
  }
}

// Each format here takes exactly two floats, which xy() supplies in the order x, y.
const char* pointText(std::uint8_t type) {
  switch (type) {
    case 10: return "QXEventMouseMovedType({:2.2f}, {:2.2f})";
    case 28: return "QXEventSelectionMoving({:2.2f}, {:2.2f})";
    case 29: return "QXEventSelectionDidMove({:2.2f}, {:2.2f})";
    case 35: return "QXEventSelectionFullscreen({:2.2f}, {:2.2f})";
    case 36: return "QXEventSelectionZoom100({:2.2f}, {:2.2f})";
    case 37: return "QXEventSelectionZoomIn({:2.2f}, {:2.2f})";
    case 38: return "QXEventSelectionZoomOut({:2.2f}, {:2.2f})";
    default: return nullptr;
  }
}

std::string penText(const char* name, const std::uint8_t* r, bool clicks) {
  auto text = fmt::format("{}({:2.3f}, {:2.3f} p:{:2.3f}", name, QXEventFloat(r, 8), QXEventFloat(r, 12),
                          QXEventFloat(r, 24));
  if (clicks) text += fmt::format(" click#{}", QXEventByte(r, 36));
  // The bracket is closed last so that the optional click number stands inside it.
  return text + ")";
}

std::string hoverText(const char* name, const std::uint8_t* r) {
  return fmt::format("{}({:2.2f}, {:2.2f}), eraser = {}", name, QXEventFloat(r, 8), QXEventFloat(r, 12),
                     QXEventByte(r, 39));
}

}  // namespace

std::string QXStringFromEventType(const std::uint8_t* r) {
  const auto type = QXEventType(r);
  // The three stages share no type, so their order does not change the result. A type added to an
  // earlier table would hide its case in the switch below.
  if (const char* text = plainText(type)) return text;
  if (const char* format = pointText(type)) return xy(format, r);
  switch (type) {
    case 1: return penText("QXEventPenDownType", r, true);
    case 2: return penText("QXEventPenDraggedType", r, false);
    case 3: return penText("QXEventPenUpType", r, true);
    case 7: return hoverText("HoverDown", r);
    case 8: return hoverText("HoverDragged", r);
    case 9: return hoverText("HoverUp", r);
    case 20:
      // The phase bytes are read as signed, so 0xFF is printed as -1.
      return fmt::format("QXEventScrollWheelType({}, {}) scrollPhase:{} momentumPhase:{}", QXEventInt16(r, 24),
                         QXEventInt16(r, 26), static_cast<std::int8_t>(r[28]), static_cast<std::int8_t>(r[29]));
    case 22:
      // A doubled brace prints one brace, so the three in a row are a literal brace followed by
      // the start of a placeholder. The pair from bytes 16 and 20 is printed before the pair from
      // bytes 8 and 12.
      return fmt::format("QXEventPanMovedType( {{{:2.3f}, {:2.3f}}} => {{{:2.3f}, {:2.3f}}} )", QXEventFloat(r, 16),
                         QXEventFloat(r, 20), QXEventFloat(r, 8), QXEventFloat(r, 12));
    case 32:
      return fmt::format("QXEventSelectionPinching({:2.2f}, {:2.2f}) : {:2.2f}", QXEventFloat(r, 8),
                         QXEventFloat(r, 12), QXEventFloat(r, 24));
    case 42: return fmt::format("QXEventButton({})", QXEventByte(r, 8));
    case 44:
      return fmt::format("QXEventKey({:X} mod:{:X} up:{})", QXEventUInt16(r, 12), QXEventUInt32(r, 8),
                         QXEventUInt32(r, 16));
    case 45: return fmt::format("QXEventKeyCombo({} mod:{:X})", QXEventByte(r, 12), QXEventByte(r, 8));
    default: return fmt::format("Event type:{}", type);
  }
}

std::string QXStringFromEvent(const std::uint8_t* record) {
  // Tested before any field is read; QXStringFromEventType itself has no such test.
  if (record == nullptr) return "[NULL event]";
  return fmt::format("[#{} {}]", QXEventUInt32(record, 0), QXStringFromEventType(record));
}

std::string QXStringFromEventPoint(float x, float y) { return fmt::format("EventPoint {{{:.2f}, {:.2f}}}", x, y); }

}  // namespace app::event_rendering
