// The 128-byte E-EDID 1.x base block as plain values.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tessa_edid/blocks.h"
#include "tessa_edid/blocks/base/color_chars.h"
#include "tessa_edid/blocks/base/descriptor.h"
#include "tessa_edid/blocks/base/display_parameters.h"
#include "tessa_edid/blocks/base/edid_version.h"
#include "tessa_edid/blocks/base/established_timing.h"
#include "tessa_edid/blocks/base/standard_timing.h"
#include "tessa_edid/error.h"

namespace tessa_edid::blocks::base {

using color_chars::ColorChars;
using descriptor::Descriptor;
using display_parameters::DisplayParameters;
using edid_version::EdidVersion;
using established_timing::EstablishedTiming;
using standard_timing::StandardTiming;

inline constexpr std::size_t kBlockSize = 128;

struct BaseBlock {
  std::string manufacturer_id;                    // three capital letters
  std::uint64_t manufacturer_product_code = 0;    // 16 bits written
  std::uint64_t serial_number = 0;                // 32 bits written
  std::uint64_t manufacture_week = 0;
  std::uint64_t manufacture_year = 0;             // full year, e.g. 2021
  EdidVersion edid_version;
  DisplayParameters disp_parameters;
  ColorChars color_characteristics;
  std::optional<std::vector<EstablishedTiming>> established_timings;
  std::optional<std::vector<StandardTiming>> standard_timings;
  std::optional<std::vector<Descriptor>> descriptors;  // a parsed block has exactly four

  // Fills this block from `bytes`; the checksum covers every byte given. Fewer than 128 bytes,
  // a bad checksum or a missing header are refused, in that order, and leave the block unchanged.
  std::expected<void, EdidError> parse_from_bytes(std::span<const std::uint8_t> bytes);
  // The 128 bytes of this block with `extension_count` in byte 126.
  Bytes generate_bytes(std::size_t extension_count) const;
  // Pads the list with Dummy descriptors to at least four entries and makes it the block's list.
  void add_descriptors(std::vector<Descriptor> descriptors);
  std::optional<std::string> get_name() const;

  bool operator==(const BaseBlock&) const = default;
};

std::string debug(const BaseBlock& block);

}  // namespace tessa_edid::blocks::base
