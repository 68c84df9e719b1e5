// A point of two 32-bit floats in the coordinate space `Space` (host::HostSpace or
// client::ClientSpace); the marker exists only in the type, never in the value or its JSON.
#pragma once

#include <fmt/core.h>

#include <string>

#include "sorvik_utils/float_text.h"

namespace sorvik_utils::geometry::point {

template <typename Space>
struct Point {
  float x = 0.0f;
  float y = 0.0f;

  friend bool operator==(const Point&, const Point&) = default;
};

// "Point { x: 1.0, y: 2.5 }".
template <typename Space>
std::string debug_text(const Point<Space>& p) {
  return "Point { x: " + float_text::debug_f32(p.x) + ", y: " + float_text::debug_f32(p.y) + " }";
}

}  // namespace sorvik_utils::geometry::point

template <typename Space>
struct fmt::formatter<sorvik_utils::geometry::point::Point<Space>> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <typename FormatContext>
  auto format(const sorvik_utils::geometry::point::Point<Space>& p, FormatContext& ctx) const {
    return fmt::format_to(ctx.out(), "{}", sorvik_utils::geometry::point::debug_text(p));
  }
};
