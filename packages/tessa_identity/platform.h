// `Platform`: the operating system a program runs on, one byte.
#pragma once

#include <cstdint>
#include <expected>
#include <fmt/core.h>
#include <span>
#include <string_view>

#include "tessa_identity/error.h"

namespace tessa_identity {

enum class Platform : std::uint8_t { MacOS = 0, Windows = 1, IOs = 2, Linux = 3 };

std::span<const Platform> all_platforms();

// "MacOS", "Windows", "IOs", "Linux": its name and its formatted form.
std::string_view name(Platform platform);

constexpr std::uint8_t to_u8(Platform platform) { return static_cast<std::uint8_t>(platform); }
std::expected<Platform, ValueError> platform_from_u8(std::uint8_t value);
std::expected<Platform, ValueError> platform_from_name(std::string_view text);

}  // namespace tessa_identity

template <>
struct fmt::formatter<tessa_identity::Platform> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <typename FormatContext>
  auto format(tessa_identity::Platform platform, FormatContext& ctx) const {
    return fmt::format_to(ctx.out(), "{}", tessa_identity::name(platform));
  }
};
