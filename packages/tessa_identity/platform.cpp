/*
 * Converts Platform to and from its byte and name by position in two parallel tables.
 */
#include "tessa_identity/platform.h"

#include <array>

#include "tessa_identity/internal/enum_text.h"

namespace tessa_identity {
namespace {

using namespace std::string_view_literals;

// Position i must hold the enumerator of value i, and the names below must follow the same order:
// the lookups index one table with a position from the other or with the byte itself.
constexpr std::array kPlatformAll = {Platform::MacOS, Platform::Windows, Platform::IOs, Platform::Linux};
constexpr std::array kPlatformNames = {"MacOS"sv, "Windows"sv, "IOs"sv, "Linux"sv};

}  // namespace

std::span<const Platform> all_platforms() { return kPlatformAll; }

std::string_view name(Platform platform) {
  const auto i = static_cast<std::size_t>(platform);
  // A value cast from a stray byte, such as 4, must not index past the table.
  return i < kPlatformNames.size() ? kPlatformNames[i] : "Unknown"sv;
}

std::expected<Platform, ValueError> platform_from_u8(std::uint8_t value) {
  if (value >= kPlatformAll.size()) return std::unexpected(internal::invalid_byte(value, "Platform"));
  return kPlatformAll[value];
}

std::expected<Platform, ValueError> platform_from_name(std::string_view text) {
  for (std::size_t i = 0; i < kPlatformNames.size(); ++i) {
    if (kPlatformNames[i] == text) return kPlatformAll[i];
  }
  return std::unexpected(internal::unknown_variant(text, kPlatformNames));
}

}  // namespace tessa_identity
