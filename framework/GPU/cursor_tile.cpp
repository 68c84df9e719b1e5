/*
 * Turns a global mouse position into an unsigned pixel offset inside the captured source. It first
 * moves the point to the screen's top-left origin, then scales it, then subtracts the source
 * origin.
 */
#include "framework/GPU/cursor_tile.h"

namespace framework::gpu {

std::optional<CursorPixelOffset> cursorPixelOffset(double mouseX, double mouseY,
                                                   const std::optional<platform::coregraphics::Rect>& screenFrame,
                                                   double backingScaleFactor, double sourceX, double sourceY) {
  double x = mouseX;
  double y = -mouseY;
  if (screenFrame) {
    x = mouseX - screenFrame->x;
    // With a frame at y 0 and height 900, a mouse at y 800 is 100 below the top.
    y = screenFrame->height - (mouseY - screenFrame->y);  // origin top left
  }
  // Point and source origin are scaled together, so the subtraction below works in one unit.
  if (backingScaleFactor > 1.0) {
    x *= backingScaleFactor;
    y *= backingScaleFactor;
    sourceX *= backingScaleFactor;
    sourceY *= backingScaleFactor;
  }
  const double px = x - sourceX;
  const double py = y - sourceY;
  // Written as negated comparisons so that NaN is refused too. The check must precede the casts,
  // since converting a negative double such as -5.0 to an unsigned type is undefined.
  if (!(px >= 0.0) || !(py >= 0.0)) return std::nullopt;
  return CursorPixelOffset{static_cast<std::uint64_t>(px), static_cast<std::uint64_t>(py)};
}

}  // namespace framework::gpu
