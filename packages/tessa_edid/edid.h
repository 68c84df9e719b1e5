// A display's identification data: an E-EDID base block with optional extension blocks.
// Plain values; an `Edid` owns its extensions. Not synchronised: share only immutable values.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tessa_edid/blocks.h"
#include "tessa_edid/blocks/base.h"
#include "tessa_edid/error.h"

namespace tessa_edid {

using blocks::Bytes;
using blocks::ExtBlock;
using blocks::GenericTiming;
using blocks::base::BaseBlock;

struct Edid {
  BaseBlock base;
  // Extension blocks in output order; absent in a parsed `Edid`.
  std::optional<std::vector<std::unique_ptr<ExtBlock>>> extension;

  // Reads the base block from the first 128 bytes; later bytes are neither verified nor read.
  // Fewer than 128 bytes, a bad checksum and a missing header are refused, in that order.
  static std::expected<Edid, EdidError> parse_from_bytes(std::span<const std::uint8_t> bytes);
  static std::expected<Edid, EdidError> from_bytes(std::vector<std::uint8_t> bytes) {
    return parse_from_bytes(bytes);
  }

  // The base block with the extension count, then each extension's 128 bytes in list order.
  Bytes generate_bytes() const;
  static Bytes into_bytes(Edid edid) { return edid.generate_bytes(); }

  void add_extension(std::unique_ptr<ExtBlock> block);
  // The first detailed timing of the base block, else the first timing an extension gives.
  std::optional<GenericTiming> get_timing() const;
  std::optional<std::string> get_name() const { return base.get_name(); }

  // "Edid: {" then a hex dump of `generate_bytes()` in rows of 16, then "\n    ]\n}".
  std::string to_string() const;
};

// Field by field, extensions by name.
std::string debug(const Edid& edid);

}  // namespace tessa_edid
