/*
 * Words the two failures of reading a one-byte enumeration, a byte out of range and a name not in
 * the list, as a ValueError that a caller such as platform_from_u8 wraps in std::unexpected.
 */
#include "tessa_identity/internal/enum_text.h"

#include <fmt/core.h>

#include <string>

namespace tessa_identity::internal {

ValueError invalid_byte(std::uint8_t value, std::string_view enum_name) {
  return {fmt::format("invalid value: integer `{}`, expected enum {}", value, enum_name)};
}

ValueError unknown_variant(std::string_view text, std::span<const std::string_view> names) {
  std::string expected;
  if (names.size() == 1) {
    expected = fmt::format("`{}`", names[0]);
  } else if (names.size() == 2) {
    expected = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    // An empty list also lands here and adds nothing after "one of ".
    expected = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) expected += ", ";
      expected += fmt::format("`{}`", names[i]);
    }
  }
  return {fmt::format("unknown variant `{}`, expected {}", text, expected)};
}

}  // namespace tessa_identity::internal
