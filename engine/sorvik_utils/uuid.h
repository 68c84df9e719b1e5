// Random (version 4) UUIDs and their text form.
#pragma once

#include <fmt/core.h>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sorvik_utils::uuid {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // 122 random bits from the kernel's random source, with the version (4) and variant (RFC 4122)
  // bits set. Throws std::system_error only if the kernel cannot supply random bytes.
  static Uuid new_v4();

  // The 36-character form 8-4-4-4-12 in lower-case hexadecimal.
  std::string to_string() const;

  // Accepts 32 hexadecimal digits, the 36-character hyphenated form, that form in braces, or
  // "urn:uuid:" followed by it; digits in either case. Anything else gives none.
  static std::optional<Uuid> parse(std::string_view text);

  bool is_nil() const;

  friend auto operator<=>(const Uuid&, const Uuid&) = default;
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

}  // namespace sorvik_utils::uuid

template <>
struct std::hash<sorvik_utils::uuid::Uuid> {
  std::size_t operator()(const sorvik_utils::uuid::Uuid& id) const noexcept;
};

template <>
struct fmt::formatter<sorvik_utils::uuid::Uuid> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <typename FormatContext>
  auto format(const sorvik_utils::uuid::Uuid& id, FormatContext& ctx) const {
    return fmt::format_to(ctx.out(), "{}", id.to_string());
  }
};
