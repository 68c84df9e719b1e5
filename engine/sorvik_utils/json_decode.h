// Shared pieces of the small JSON decoders in this package (HostSpace, Point): the failure texts
// of a typed read ("invalid type: map, expected struct Point") and 32-bit float members. These
// decoders work on a parsed nlohmann::json value, so their failures carry no position.
// Include only where JSON is handled: this header brings in nlohmann/json.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace sorvik_utils::json_decode {

struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};

// How a found value is named in failure texts: `string "a"`, "boolean `true`", "integer `5`",
// "floating point `1.5`", "null", "sequence", "map".
std::string unexpected_text(const nlohmann::json& value);

// "invalid type: <found>, expected <expected>".
Error invalid_type(const nlohmann::json& found, std::string_view expected);
// "missing field `<name>`".
Error missing_field(std::string_view name);
// "invalid length <n>, expected struct <record> with <members> elements".
Error invalid_length(std::size_t length, std::string_view record, std::size_t members);

// Any JSON number, converted to the nearest 32-bit float; anything else fails expecting "f32".
std::expected<float, Error> read_f32(const nlohmann::json& value);

// The JSON number of a 32-bit float, chosen so that it is written as the float's shortest
// round-trip decimal ("0.1", not "0.10000000149011612"; 1 as "1.0"); NaN and infinities as null.
nlohmann::json f32_value(float value);

}  // namespace sorvik_utils::json_decode
