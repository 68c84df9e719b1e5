// The capture path's copy of a grabbed row into a frame: the X server leaves each pixel's fourth
// byte undefined, so the copy sets it opaque in the same pass instead of a pass of its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::coregraphics {

// `pixels` BGRX pixels from `from` to `to` as BGRA with alpha 0xFF; the ranges do not overlap.
void copy_opaque(const std::uint8_t* from, std::uint8_t* to, std::size_t pixels);

}  // namespace platform::coregraphics
