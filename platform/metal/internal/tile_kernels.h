// The comparison kernels of the CPU device, one per instruction set; the vector ones exist only
// on x86 and may be called only when the processor supports them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::metal::internal {

struct ScanArgs {
  const std::uint8_t* current;
  std::size_t current_pitch;
  const std::uint8_t* reference;
  std::size_t reference_pitch;
  std::size_t width, height;
  std::uint32_t* flags;  // one word per tile, row-major
};

void compare_tiles_scalar(const ScanArgs& args, bool block_corners);
void compare_tiles_sse2(const ScanArgs& args, bool block_corners);
void compare_tiles_avx2(const ScanArgs& args, bool block_corners);

}  // namespace platform::metal::internal
