/*
 * Allocates host memory at a chosen alignment and releases it again. Broken preconditions print a
 * line and abort, while a failed allocation throws std::bad_alloc. Blocks from make_zeroed_block
 * return to aligned_free through their deleter.
 */
#include "framework/GPU/aligned_memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace framework::gpu {

namespace {
void fatal_unless(bool condition, const char* text) {
  if (condition) return;
  std::fprintf(stderr, "assertion failed: %s\n", text);
  std::abort();
}
}  // namespace

void* aligned_malloc(std::size_t size, std::size_t align) {
  // A power of two shares no bit with the number below it: 64 & 63 is 0, but 96 & 95 is 64. Zero
  // would pass that test, so it is excluded first.
  fatal_unless(align != 0 && (align & (align - 1)) == 0, "(align & (align - 1)) == 0");
  // The size is rounded up because aligned_alloc expects a multiple of the alignment: 5000 bytes
  // at 4096 become 8192.
  void* pointer = std::aligned_alloc(align, round_up(size, align));
  if (pointer == nullptr) throw std::bad_alloc();
  return pointer;
}

void aligned_free(void* pointer) {
  fatal_unless(pointer != nullptr, "pointer != nullptr");
  std::free(pointer);
}

AlignedBlock make_zeroed_block(std::size_t size, std::size_t align) {
  if (size == 0) return {};
  AlignedBlock block(static_cast<std::uint8_t*>(aligned_malloc(size, align)));
  // Clears the requested bytes; padding added by the rounding is left as it came.
  std::memset(block.get(), 0, size);
  return block;
}

}  // namespace framework::gpu
