// Where the mouse cursor falls in the captured source, in capture pixels: the cursor tile of a
// submission is this offset shifted into 64-pixel tiles. Plain arithmetic, no state.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/coregraphics/display_list.h"

namespace framework::gpu {

struct CursorPixelOffset {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  bool operator==(const CursorPixelOffset&) const = default;
};

// `mouseX`, `mouseY`: global, origin bottom left; `screenFrame` in the same space (none: the
// mouse location is taken as it is, y negated). Above a backing scale of 1 the offset and the
// source origin are scaled. Nothing when the cursor lies left of or above the source, whose
// offset has no unsigned form.
std::optional<CursorPixelOffset> cursorPixelOffset(double mouseX, double mouseY,
                                                   const std::optional<platform::coregraphics::Rect>& screenFrame,
                                                   double backingScaleFactor, double sourceX, double sourceY);

}  // namespace framework::gpu
