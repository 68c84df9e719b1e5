// A width and height of two 32-bit floats in the coordinate space `Space` (host::HostSpace or
// client::ClientSpace); the marker exists only in the type, never in the value or its JSON.
#pragma once

#include <fmt/core.h>

#include <string>

#include "sorvik_utils/float_text.h"

namespace sorvik_utils::geometry::size {

template <typename Space>
struct Size {
  float width = 0.0f;
  float height = 0.0f;

  friend bool operator==(const Size&, const Size&) = default;
};

// "Size { width: 1024.0, height: 768.0 }": every geometry debug form writes its numbers with
// float_text::debug_f32, so whole numbers keep their ".0".
template <typename Space>
std::string debug_text(const Size<Space>& s) {
  return "Size { width: " + float_text::debug_f32(s.width) + ", height: " + float_text::debug_f32(s.height) + " }";
}

}  // namespace sorvik_utils::geometry::size

template <typename Space>
struct fmt::formatter<sorvik_utils::geometry::size::Size<Space>> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <typename FormatContext>
  auto format(const sorvik_utils::geometry::size::Size<Space>& s, FormatContext& ctx) const {
    return fmt::format_to(ctx.out(), "{}", sorvik_utils::geometry::size::debug_text(s));
  }
};
