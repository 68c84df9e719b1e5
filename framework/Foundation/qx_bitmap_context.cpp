/*
 * Checks the size by division before multiplying, so no product can wrap, then allocates a zeroed
 * buffer with padded rows.
 */
#include "framework/Foundation/qx_bitmap_context.h"

#include <limits>
#include <new>

namespace framework::foundation {

namespace {
constexpr std::uint64_t kRowAlignment = 32;
constexpr std::uint64_t kMaxBytes = std::uint64_t{1} << 40;
}  // namespace

std::unique_ptr<QXBitmapContext> QXCopyBitmapContext(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return nullptr;
  if (width > kMaxBytes / 4) return nullptr;
  // Rounds up to whole 32-byte steps: a width of 9 needs 36 bytes and gets 64.
  const std::uint64_t pitch = (width * 4 + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  // The pitch is at least 32 here, since width is not zero.
  if (height > kMaxBytes / pitch) return nullptr;
  auto context = std::make_unique<QXBitmapContext>();
  context->width = width;
  context->height = height;
  context->bytesPerRow = pitch;
  try {
    context->pixels.assign(pitch * height, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return context;
}

}  // namespace framework::foundation
