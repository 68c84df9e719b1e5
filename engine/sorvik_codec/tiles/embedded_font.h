// The TrueType bytes of the debug overlay's font (DejaVu Sans Mono), compiled into the library
// from the build machine's font package; they live for the whole process.
#pragma once

#include <cstdint>
#include <span>

namespace sorvik_codec::tiles {

std::span<const std::uint8_t> embedded_font();

}  // namespace sorvik_codec::tiles
