// One platform status enumeration: named variants, each with its status code where the platform
// defines one, and a last variant `Unknown` that keeps any other code. Display is the variant name
// (for `Unknown` a fixed prefix and the code); Debug is the name, `Unknown(code)` for the last.
#pragma once

#include <fmt/core.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace apple_api {

struct NamedStatus {
  std::string_view name;
  std::int32_t code = 0;
};

// Traits: `enum class Kind` whose last value is `Unknown`, `kNames` (one NamedStatus per named
// variant, in tag order) and `kUnknownPrefix` (the Display text before the code).
template <typename Traits>
class StatusEnum {
 public:
  using Kind = typename Traits::Kind;
  static constexpr std::size_t kNamed = Traits::kNames.size();
  static_assert(static_cast<std::size_t>(Kind::Unknown) == kNamed);

  constexpr StatusEnum(Kind kind) : kind_(kind) {}  // NOLINT: implicit, reads like the variant
  static constexpr StatusEnum unknown(std::int32_t code) { return StatusEnum(Kind::Unknown, code); }

  // The named variant with this code, if any.
  static constexpr std::optional<StatusEnum> find(std::int32_t code) {
    for (std::size_t i = 0; i < kNamed; ++i) {
      if (Traits::kNames[i].code == code) return StatusEnum(static_cast<Kind>(i));
    }
    return std::nullopt;
  }
  static constexpr StatusEnum from(std::int32_t code) { return find(code).value_or(unknown(code)); }

  constexpr Kind kind() const { return kind_; }
  constexpr std::size_t tag() const { return static_cast<std::size_t>(kind_); }
  // The platform code: the named variant's, or the one `Unknown` keeps.
  constexpr std::int32_t code() const { return kind_ == Kind::Unknown ? unknown_code_ : Traits::kNames[tag()].code; }
  constexpr std::string_view name() const { return kind_ == Kind::Unknown ? "Unknown" : Traits::kNames[tag()].name; }

  std::string to_string() const {
    if (kind_ == Kind::Unknown) return fmt::format("{}{}", Traits::kUnknownPrefix, unknown_code_);
    return std::string(name());
  }
  std::string debug() const {
    if (kind_ == Kind::Unknown) return fmt::format("Unknown({})", unknown_code_);
    return std::string(name());
  }

  friend constexpr bool operator==(const StatusEnum&, const StatusEnum&) = default;

 private:
  constexpr StatusEnum(Kind kind, std::int32_t code) : kind_(kind), unknown_code_(code) {}

  Kind kind_;
  std::int32_t unknown_code_ = 0;
};

}  // namespace apple_api

#define APPLE_API_STATUS_KIND(name, code) name,
#define APPLE_API_STATUS_ENTRY(name, code) ::apple_api::NamedStatus{#name, code},

// Declares `Traits` for a list macro X(name, code): the Kind enumeration and the name table.
#define APPLE_API_STATUS_TRAITS(Traits, LIST, prefix)                                        \
  struct Traits {                                                                           \
    enum class Kind : std::uint8_t { LIST(APPLE_API_STATUS_KIND) Unknown };                 \
    static constexpr std::array kNames = {LIST(APPLE_API_STATUS_ENTRY)};                    \
    static constexpr std::string_view kUnknownPrefix = prefix;                              \
  }
