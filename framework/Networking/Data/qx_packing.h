// Raw byte helpers of the object layer: fixed-width packing (8, 16 and 32 bits little-endian, the
// 64-bit pair big-endian), each call giving the pointer past what it touched so calls chain; the
// caller guarantees the bytes exist. And FastLZ level 1 of whole blocks without a length prefix
// (a different form from QXWriteData's compressed buffers). Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace framework::networking::data {

std::uint8_t* QXPacki8(std::uint8_t* destination, std::uint8_t value);
std::uint8_t* QXPacki16(std::uint8_t* destination, std::uint16_t value);
std::uint8_t* QXPacki32(std::uint8_t* destination, std::uint32_t value);
std::uint8_t* QXPacki64(std::uint8_t* destination, std::uint64_t value);
const std::uint8_t* QXUnpacki8(const std::uint8_t* source, std::uint8_t* value);
const std::uint8_t* QXUnpacki16(const std::uint8_t* source, std::uint16_t* value);
const std::uint8_t* QXUnpacki32(const std::uint8_t* source, std::uint32_t* value);
const std::uint8_t* QXUnpacki64(const std::uint8_t* source, std::uint64_t* value);

// Size of the working area QXDecompress decodes into, and the most it gives.
inline constexpr std::size_t kQXDecompressCapacity = 65536;

// The compressed bytes only; empty for empty input.
std::vector<std::uint8_t> QXCompress(std::span<const std::uint8_t> data);
// None for a damaged block or one that decodes to more than 65,536 bytes.
std::optional<std::vector<std::uint8_t>> QXDecompress(std::span<const std::uint8_t> data);

}  // namespace framework::networking::data
