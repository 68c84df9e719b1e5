// The record a unit keeps in a factory storage slot: length, 0xFF, content, 0xFF; the stored area
// behind the record is ignored. Shared by both unit kinds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "sorvik_utils/io_error.h"

namespace vexa::device::factory_slot {

inline constexpr std::size_t kMaxContent = 61;

// The content of the record at the start of `data` (a view into it). `full_len_variant`: byte 0
// counts the length byte and both sentinels. Failures are invalid-data errors with their texts.
std::expected<std::span<const std::uint8_t>, sorvik_utils::io::IoError> factory_slot_vec(
    std::span<const std::uint8_t> data, bool full_len_variant);

// The plain record of `content` (at most kMaxContent bytes; the caller checks).
std::vector<std::uint8_t> factory_slot_record(std::span<const std::uint8_t> content);

}  // namespace vexa::device::factory_slot
