/*
 * Runs the tile comparison and rectangle copies on the calling thread. The instruction set is
 * checked once, in the constructor, and then selects the kernel in each comparison, so no call has
 * to ask the processor again. Both commands work directly on the caller's memory and are finished
 * when they return.
 */
#include "platform/metal/cpu_diff_device.h"

#include <cassert>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/metal/internal/cpu_features.h"
#include "platform/metal/internal/tile_kernels.h"

namespace platform::metal {

std::string_view to_string(Isa isa) {
  switch (isa) {
    case Isa::Scalar:
      return "scalar";
    case Isa::Sse2:
      return "SSE2";
    case Isa::Avx2:
      return "AVX2";
  }
  return "scalar";
}

bool isa_supported(Isa isa) {
  switch (isa) {
    case Isa::Scalar:
      return true;
    case Isa::Sse2:
      return internal::cpu_has_sse2();
    case Isa::Avx2:
      return internal::cpu_has_avx2();
  }
  // A value outside the enumeration counts as unsupported, so the constructor refuses it.
  return false;
}

Isa best_isa() {
  if (isa_supported(Isa::Avx2)) return Isa::Avx2;
  if (isa_supported(Isa::Sse2)) return Isa::Sse2;
  return Isa::Scalar;
}

CpuDiffDevice::CpuDiffDevice(Isa isa) : isa_(isa) {
  // Without this check compare_tiles could run instructions the processor lacks, which would end
  // the process.
  if (!isa_supported(isa)) throw std::invalid_argument(fmt::format("{} is not supported here", to_string(isa)));
}

std::string CpuDiffDevice::name() const { return fmt::format("CPU ({})", to_string(isa_)); }

std::expected<Pipeline, std::string> CpuDiffDevice::new_diff_pipeline() {
  // A "thread" is one vector step of pixels; a threadgroup covers a tile's 32 × 32 cells.
  const std::size_t width = isa_ == Isa::Avx2 ? 8 : isa_ == Isa::Sse2 ? 4 : 1;
  return Pipeline{width, 1024};
}

void CpuDiffDevice::compare_tiles(ConstImage current, ConstImage reference, Size size, Sampling sampling,
                                  std::span<std::uint32_t> flags) {
  // One word per tile, partial tiles included: 1920 × 1080 needs 30 × 17 = 510. The check is gone
  // in builds with NDEBUG, so the caller must size the span.
  assert(flags.size() >= tiles_across(size.width) * tiles_across(size.height));
  if (size.width == 0 || size.height == 0) return;
  const internal::ScanArgs args{current.data, current.bytes_per_row, reference.data, reference.bytes_per_row,
                                size.width,   size.height,           flags.data()};
  const bool corners = sampling == Sampling::BlockCorners;
  switch (isa_) {
    case Isa::Scalar:
      internal::compare_tiles_scalar(args, corners);
      return;
    case Isa::Sse2:
      internal::compare_tiles_sse2(args, corners);
      return;
    case Isa::Avx2:
      internal::compare_tiles_avx2(args, corners);
      return;
  }
}

// The region must fit in both images and the two must not overlap: nothing is clipped, and memcpy
// requires separate memory.
void CpuDiffDevice::copy_region(ConstImage source, Region region, Image destination, std::size_t x, std::size_t y) {
  const std::size_t row_bytes = region.width * kBytesPerPixel;
  if (row_bytes == 0) return;
  for (std::size_t r = 0; r < region.height; ++r) {
    // Row by row, since the pitches may differ and bytes outside the rectangle must stay. With a
    // source pitch of 64, region.x = 2 and region.y = 1, row 0 starts at byte 1 × 64 + 2 × 4 = 72.
    std::memcpy(destination.data + (y + r) * destination.bytes_per_row + x * kBytesPerPixel,
                source.data + (region.y + r) * source.bytes_per_row + region.x * kBytesPerPixel, row_bytes);
  }
}

}  // namespace platform::metal
