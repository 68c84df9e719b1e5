// The pixel size of a display or frame. Formats (with fmt) as its display text "2732x2048".
#pragma once

#include <fmt/core.h>

#include <cstdint>
#include <string>

namespace sorvik_utils::display {

struct DisplaySize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;

  friend bool operator==(const DisplaySize&, const DisplaySize&) = default;

  // Width, "x", height, in decimal without spaces.
  std::string to_string() const { return fmt::format("{}x{}", width, height); }
  // "DisplaySize { width: 2732, height: 2048 }".
  std::string debug_text() const { return fmt::format("DisplaySize {{ width: {}, height: {} }}", width, height); }
};

}  // namespace sorvik_utils::display

template <>
struct fmt::formatter<sorvik_utils::display::DisplaySize> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <typename FormatContext>
  auto format(const sorvik_utils::display::DisplaySize& size, FormatContext& ctx) const {
    return fmt::format_to(ctx.out(), "{}x{}", size.width, size.height);
  }
};
