// The EDID version and revision (base-block bytes 18 and 19).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tessa_edid::blocks::base::edid_version {

struct EdidVersion {
  std::uint64_t version = 1;
  std::uint64_t revision = 4;

  // Writes bytes 0 and 1 of `bytes` (at least 2 long).
  void fill(std::span<std::uint8_t> bytes) const;
  static EdidVersion parse(std::span<const std::uint8_t> bytes);

  bool operator==(const EdidVersion&) const = default;
};

std::string debug(const EdidVersion& v);

}  // namespace tessa_edid::blocks::base::edid_version
