/*
 * Builds the failure texts for decoders that work on parsed nlohmann::json values, and converts
 * 32-bit floats to and from JSON numbers. The type mismatch text is composed from the description
 * of the found value, and the float reader reports its own mismatches the same way.
 */
#include "sorvik_utils/json_decode.h"

#include <fmt/core.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "sorvik_utils/debug_text.h"
#include "sorvik_utils/float_text.h"

namespace sorvik_utils::json_decode {

// Signed and unsigned integers are fetched by their own type, so values above the signed 64-bit
// range print correctly, yet both read as "integer".
std::string unexpected_text(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text::plain_f64(value.get<double>()));
    case nlohmann::json::value_t::string: return "string " + debug_text::quoted(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::binary: return "byte array";
    case nlohmann::json::value_t::discarded: break;
  }
  return "discarded value";
}

Error invalid_type(const nlohmann::json& found, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", unexpected_text(found), expected)};
}

Error missing_field(std::string_view name) { return {fmt::format("missing field `{}`", name)}; }

Error invalid_length(std::size_t length, std::string_view record, std::size_t members) {
  // The plural follows the member count, not the length found: 1 gives "1 element", 2 gives "2
  // elements".
  return {fmt::format("invalid length {}, expected struct {} with {} element{}", length, record, members,
                      members == 1 ? "" : "s")};
}

// Integers beyond 24 bits may lose precision: 16777217 becomes 16777216.
std::expected<float, Error> read_f32(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::number_integer: return static_cast<float>(value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return static_cast<float>(value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return static_cast<float>(value.get<double>());
    default: return std::unexpected(invalid_type(value, "f32"));
  }
}

nlohmann::json f32_value(float value) {
  // `nullptr` converts to a JSON null.
  if (!std::isfinite(value)) return nullptr;
  // The shortest text of a float is far below 64 characters, which leaves room for the terminator
  // that `strtod` needs and `to_chars` does not write.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  *end = '\0';
  // The double nearest to the float's shortest decimal prints back as that decimal.
  return std::strtod(buf, nullptr);
}

}  // namespace sorvik_utils::json_decode
