// Failure texts shared by the one-byte enumerations of this package when a stored byte or name is
// not one of their values. Not for use outside tessa_identity.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "tessa_identity/error.h"

namespace tessa_identity::internal {

// "invalid value: integer `<value>`, expected enum <enum_name>".
ValueError invalid_byte(std::uint8_t value, std::string_view enum_name);
// "unknown variant `<text>`, expected one of `A`, `B`, ..." (or "expected `A` or `B`").
ValueError unknown_variant(std::string_view text, std::span<const std::string_view> names);

}  // namespace tessa_identity::internal
