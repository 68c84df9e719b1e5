// `BuildVariant`: how a program was built (one byte), with its bundle-identifier variant component
// and file-name suffix.
#pragma once

#include <cstdint>
#include <expected>
#include <fmt/core.h>
#include <optional>
#include <span>
#include <string_view>

#include "tessa_identity/error.h"

namespace tessa_identity {

enum class BuildVariant : std::uint8_t { Release = 0, Beta = 1, Dev = 2 };

std::span<const BuildVariant> all_build_variants();

// "Release", "Beta", "Dev": both the name form and the text form.
std::string_view name(BuildVariant variant);
inline std::string_view to_string(BuildVariant variant) { return name(variant); }
// "beta", "dev"; none for `Release`.
std::optional<std::string_view> bundle_id_variant(BuildVariant variant);
// "-beta", "-dev"; empty for `Release`.
std::string_view filename_suffix(BuildVariant variant);

constexpr std::uint8_t to_u8(BuildVariant variant) { return static_cast<std::uint8_t>(variant); }
std::expected<BuildVariant, ValueError> build_variant_from_u8(std::uint8_t value);
std::expected<BuildVariant, ValueError> build_variant_from_name(std::string_view text);

}  // namespace tessa_identity

template <>
struct fmt::formatter<tessa_identity::BuildVariant> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <typename FormatContext>
  auto format(tessa_identity::BuildVariant variant, FormatContext& ctx) const {
    return fmt::format_to(ctx.out(), "{}", tessa_identity::name(variant));
  }
};
