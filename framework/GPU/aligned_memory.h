// Aligned blocks of host memory, owned by AlignedBlock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace framework::gpu {

inline constexpr std::size_t kPageSize = 4096;

// `align` must be a power of two and `pointer` not null: anything else ends the process.
void* aligned_malloc(std::size_t size, std::size_t align);
void aligned_free(void* pointer);

struct AlignedFree {
  void operator()(void* pointer) const { aligned_free(pointer); }
};
using AlignedBlock = std::unique_ptr<std::uint8_t[], AlignedFree>;

// A zero-filled block of `size` bytes (size rounded up to `align` for the allocator); empty for 0.
AlignedBlock make_zeroed_block(std::size_t size, std::size_t align);

inline std::size_t round_up(std::size_t value, std::size_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

}  // namespace framework::gpu
