/*
 * Turns an `EdidError` into a sentence for people or a short variant name for logs and tests.
 */
#include "tessa_edid/error.h"

#include <fmt/format.h>

namespace tessa_edid {

std::string EdidError::to_string() const {
  switch (kind) {
    case Kind::WrongSize: return fmt::format("edid block is less than 128 bytes: {} bytes", length);
    case Kind::ChecksumError: return "edid checksum failed";
    // Leaves the switch for the shared return below, so an out-of-range kind also yields text.
    case Kind::InvalidData: break;
  }
  return "edid block has malformed data";
}

std::string EdidError::debug() const {
  switch (kind) {
    case Kind::WrongSize: return fmt::format("WrongSize({})", length);
    case Kind::ChecksumError: return "ChecksumError";
    case Kind::InvalidData: break;
  }
  return "InvalidData";
}

}  // namespace tessa_edid
