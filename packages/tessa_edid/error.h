// Why EDID bytes were refused.
#pragma once

#include <cstddef>
#include <string>

namespace tessa_edid {

struct EdidError {
  enum class Kind { WrongSize, ChecksumError, InvalidData };
  Kind kind = Kind::InvalidData;
  std::size_t length = 0;  // the length given, for WrongSize

  static EdidError wrong_size(std::size_t length) { return {Kind::WrongSize, length}; }
  static EdidError checksum_error() { return {Kind::ChecksumError, 0}; }
  static EdidError invalid_data() { return {Kind::InvalidData, 0}; }

  // "edid block is less than 128 bytes: 127 bytes", "edid checksum failed", ...
  std::string to_string() const;
  // The variant name, with the length in parentheses for WrongSize.
  std::string debug() const;

  bool operator==(const EdidError&) const = default;
};

}  // namespace tessa_edid
