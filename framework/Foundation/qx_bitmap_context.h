// An owned drawing buffer: premultiplied ARGB, 8 bits per component, one 32-bit pixel in the
// machine's (little-endian) order, so the bytes of a pixel read B, G, R, A. Rows are padded to 32
// bytes. The application wraps it as a QImage of Format_ARGB32_Premultiplied with this row pitch.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace framework::foundation {

struct QXBitmapContext {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t bytesPerRow = 0;
  std::vector<std::uint8_t> pixels;  // height × bytesPerRow, zeroed

  std::uint32_t* row(std::uint64_t y) { return reinterpret_cast<std::uint32_t*>(pixels.data() + y * bytesPerRow); }
};

// Null for an empty size or one that cannot be allocated.
std::unique_ptr<QXBitmapContext> QXCopyBitmapContext(std::uint64_t width, std::uint64_t height);

}  // namespace framework::foundation
