// The 40-byte input record as the render units read it (little-endian fields at fixed offsets),
// and the one-line descriptions every log message of the renderer uses.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace app::event_rendering {

inline constexpr std::size_t kQXEventStructSize = 40;
using QXEventStruct = std::array<std::uint8_t, kQXEventStructSize>;

// Little-endian reads of the record at `offset`.
std::uint8_t QXEventByte(const std::uint8_t* record, std::size_t offset);
std::uint16_t QXEventUInt16(const std::uint8_t* record, std::size_t offset);
std::int16_t QXEventInt16(const std::uint8_t* record, std::size_t offset);
std::uint32_t QXEventUInt32(const std::uint8_t* record, std::size_t offset);
float QXEventFloat(const std::uint8_t* record, std::size_t offset);
inline std::uint8_t QXEventType(const std::uint8_t* record) { return QXEventByte(record, 4); }

// "[NULL event]" or "[#<sequence> <type text>]".
std::string QXStringFromEvent(const std::uint8_t* record);
// "Event type:%d" for a type with no text.
std::string QXStringFromEventType(const std::uint8_t* record);
std::string QXStringFromEventPoint(float x, float y);

}  // namespace app::event_rendering
