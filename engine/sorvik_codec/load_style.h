// The order in which the codec visits the tiles of a frame; the orders themselves belong to the
// tile grid.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include <fmt/core.h>

#include "sorvik_codec/frame/frame_types.h"

namespace sorvik_codec {

struct Raster {
  friend bool operator==(const Raster&, const Raster&) = default;
};
// Rings around a centre, in pixels.
struct Circular {
  frame::CursorPosition centre;
  friend bool operator==(const Circular&, const Circular&) = default;
};
struct RandomInSubSection {
  std::uint8_t across = 0;
  std::uint8_t down = 0;
  friend bool operator==(const RandomInSubSection&, const RandomInSubSection&) = default;
};

// Tags 0 Raster (the default), 1 Circular, 2 RandomInSubSection, in variant order.
using LoadStyle = std::variant<Raster, Circular, RandomInSubSection>;

inline std::string debug(const LoadStyle& style) {
  struct Visitor {
    std::string operator()(const Raster&) const { return "Raster"; }
    std::string operator()(const Circular& c) const { return fmt::format("Circular({})", c.centre.debug()); }
    std::string operator()(const RandomInSubSection& r) const {
      return fmt::format("RandomInSubSection({}, {})", r.across, r.down);
    }
  };
  return std::visit(Visitor{}, style);
}

}  // namespace sorvik_codec
