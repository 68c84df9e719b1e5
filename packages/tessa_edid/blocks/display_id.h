// A VESA DisplayID section (1.x layout) carried in one EDID extension block, holding Type I
// detailed-timing data blocks.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tessa_edid/blocks.h"
#include "tessa_edid/error.h"

namespace tessa_edid::blocks::display_id {

enum class DisplayIdVersion : std::uint8_t { V1_2, V1_3, V2_0 };

struct DisplayIdBlock {
  std::vector<GenericTiming> timings;
  bool operator==(const DisplayIdBlock&) const = default;
};

// Bytes 5 to 125 of the extension block hold the data blocks.
inline constexpr std::size_t kDataBlockRoom = 121;

class DisplayId final : public ExtBlock {
 public:
  std::optional<std::vector<DisplayIdBlock>> blocks;
  DisplayIdVersion version = DisplayIdVersion::V1_3;

  DisplayId() = default;
  explicit DisplayId(DisplayIdVersion v) : version(v) {}

  std::string_view name() const override { return "DisplayID"; }
  // 128 bytes. Data blocks are written in order while they fit the 121 bytes of the section; a
  // block that does not fit whole is cut to the timings that do, and the rest is dropped with a
  // warning, so nothing is ever written over the two checksum bytes or past the block.
  Bytes generate_bytes() const override;
  // Stores the timing as the only timing of the only data block; once there are blocks, a further
  // call changes nothing.
  void add_timing(const GenericTiming& timing) override;
  std::optional<GenericTiming> get_timing() const override;

  // Reads one extension block as this package writes it: the DisplayID tag, a known version, both
  // checksums, and data blocks that stay within the section. Type I timing blocks become
  // `DisplayIdBlock`s (their clock read in the same 10 kHz units the writer uses; image sizes are
  // not carried and read as 0); other data blocks are skipped; a zero-filled rest is padding.
  // Only the first 128 bytes are examined.
  static std::expected<DisplayId, EdidError> parse_from_bytes(std::span<const std::uint8_t> bytes);

  bool operator==(const DisplayId& other) const { return blocks == other.blocks && version == other.version; }
};

}  // namespace tessa_edid::blocks::display_id
