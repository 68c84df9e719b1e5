// JSON form of geometry::point::Point: the object {"x": <f32>, "y": <f32>} (the space marker is
// not written), also read from the array [x, y]. Brings in nlohmann/json.
#pragma once

#include <expected>
#include <optional>

#include "sorvik_utils/geometry/point.h"
#include "sorvik_utils/json_decode.h"

namespace sorvik_utils::geometry::point {

// Object form: unknown members are ignored, "x" and "y" are required ("missing field `x`").
// Array form: exactly two elements ("invalid length 1, expected struct Point with 2 elements",
// "trailing characters" for more). Other values: "invalid type: <found>, expected struct Point".
// Member names of a parsed object are always strings, so the member-name failure ("expected field
// identifier") cannot arise from JSON text.
template <typename Space>
std::expected<Point<Space>, json_decode::Error> decode_point(const nlohmann::json& value) {
  if (value.is_array()) {
    if (value.size() < 2) return std::unexpected(json_decode::invalid_length(value.size(), "Point", 2));
    auto x = json_decode::read_f32(value[0]);
    if (!x) return std::unexpected(x.error());
    auto y = json_decode::read_f32(value[1]);
    if (!y) return std::unexpected(y.error());
    if (value.size() > 2) return std::unexpected(json_decode::Error{"trailing characters"});
    return Point<Space>{*x, *y};
  }
  if (!value.is_object()) return std::unexpected(json_decode::invalid_type(value, "struct Point"));
  std::optional<float> x;
  std::optional<float> y;
  for (const auto& [key, member] : value.items()) {
    std::optional<float>* slot = key == "x" ? &x : key == "y" ? &y : nullptr;
    if (!slot) continue;
    auto read = json_decode::read_f32(member);
    if (!read) return std::unexpected(read.error());
    *slot = *read;
  }
  if (!x) return std::unexpected(json_decode::missing_field("x"));
  if (!y) return std::unexpected(json_decode::missing_field("y"));
  return Point<Space>{*x, *y};
}

template <typename Space>
void to_json(nlohmann::json& out, const Point<Space>& p) {
  out = nlohmann::json::object();
  out["x"] = json_decode::f32_value(p.x);
  out["y"] = json_decode::f32_value(p.y);
}

}  // namespace sorvik_utils::geometry::point
