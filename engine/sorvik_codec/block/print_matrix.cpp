// Debugging aids: a block as eight lines of eight values on stdout.
#include <cstdint>
#include <cstdio>

#include "sorvik_codec/block/qx_block.h"

namespace {

template <typename T>
void print(const T* block) {
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) std::printf("%d ", static_cast<int>(block[r * 8 + c]));
    std::printf("\n");
  }
}

}  // namespace

extern "C" {
void QXPrintMatrixi32(const int32_t* block) { print(block); }
void QXPrintMatrixi16(const int16_t* block) { print(block); }
void QXPrintMatrixi8(const int8_t* block) { print(block); }
}
