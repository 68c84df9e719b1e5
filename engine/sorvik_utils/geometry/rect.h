// A rectangle (origin and size) in the coordinate space `Space`; the origin is its top-left corner.
#pragma once

#include <fmt/core.h>

#include <string>

#include "sorvik_utils/geometry/point.h"
#include "sorvik_utils/geometry/size.h"

namespace sorvik_utils::geometry::rect {

template <typename Space>
struct Rect {
  point::Point<Space> origin;
  size::Size<Space> size;

  static Rect make(float x, float y, float width, float height) { return Rect{{x, y}, {width, height}}; }

  friend bool operator==(const Rect&, const Rect&) = default;
};

// "Rect { origin: Point { x: 0.0, y: -90.0 }, size: Size { width: 1440.0, height: 1080.0 } }".
template <typename Space>
std::string debug_text(const Rect<Space>& r) {
  return "Rect { origin: " + point::debug_text(r.origin) + ", size: " + size::debug_text(r.size) + " }";
}

}  // namespace sorvik_utils::geometry::rect

template <typename Space>
struct fmt::formatter<sorvik_utils::geometry::rect::Rect<Space>> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <typename FormatContext>
  auto format(const sorvik_utils::geometry::rect::Rect<Space>& r, FormatContext& ctx) const {
    return fmt::format_to(ctx.out(), "{}", sorvik_utils::geometry::rect::debug_text(r));
  }
};
