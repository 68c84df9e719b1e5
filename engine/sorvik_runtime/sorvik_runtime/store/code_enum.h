// Integer code enumerations of the state tree: stored as the bare decimal code, read back only
// when the number is one of the declared codes ("invalid value: integer `7`, expected one of:
// 0, 1, 2, 3"). An enumeration opts in with SORVIK_STORED_CODES(Type, codes...) in its own
// namespace, which declares its codes in ascending order for the reader's failure text.
#pragma once

#include <cstdint>
#include <span>
#include <type_traits>

#include "sorvik_utils/json/codec.h"

namespace sorvik_runtime::store::code_enum {

template <typename E>
concept CodeEnum = std::is_enum_v<E> && requires(E e) {
  { stored_codes(e) } -> std::convertible_to<std::span<const std::uint64_t>>;
};

}  // namespace sorvik_runtime::store::code_enum

#define SORVIK_STORED_CODES(Type, ...)                                              \
  inline constexpr std::uint64_t Type##_stored_codes_[] = {__VA_ARGS__};            \
  inline std::span<const std::uint64_t> stored_codes(Type) { return Type##_stored_codes_; }

namespace sorvik_utils::json::codec {

template <sorvik_runtime::store::code_enum::CodeEnum E>
struct Codec<E, void> {
  using Repr = std::underlying_type_t<E>;
  static void write(Writer& w, E v) { w.unsigned_integer(static_cast<std::uint64_t>(static_cast<Repr>(v))); }
  static Result<E> read(Reader& r) {
    // The width check first (300 is not a u8), then the declared codes.
    auto n = r.read_unsigned(std::numeric_limits<Repr>::max(), detail::int_name<Repr>());
    if (!n) return std::unexpected(n.error());
    for (auto code : stored_codes(E{})) {
      if (code == *n) return static_cast<E>(static_cast<Repr>(*n));
    }
    return std::unexpected(invalid_code(r, *n, stored_codes(E{})));
  }

 private:
  static ReadError invalid_code(Reader& r, std::uint64_t value, std::span<const std::uint64_t> declared) {
    std::string expected;
    if (declared.size() == 1) {
      expected = std::to_string(declared[0]);
    } else if (declared.size() == 2) {
      expected = std::to_string(declared[0]) + " or " + std::to_string(declared[1]);
    } else {
      expected = "one of: ";
      for (std::size_t i = 0; i < declared.size(); ++i) {
        if (i) expected += ", ";
        expected += std::to_string(declared[i]);
      }
    }
    return r.invalid_value("integer `" + std::to_string(value) + "`", expected);
  }
};

}  // namespace sorvik_utils::json::codec
