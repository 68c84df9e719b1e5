// The reference kernel: one pixel at a time.
#include "platform/metal/internal/tile_scan.h"

namespace platform::metal::internal {

namespace {
struct Scalar {
  template <bool kCorners>
  static bool rows_differ(const std::uint8_t* a, const std::uint8_t* b, std::size_t pixels) {
    return pixels_differ(a, b, 0, pixels, kCorners);
  }
};
}  // namespace

void compare_tiles_scalar(const ScanArgs& args, bool block_corners) { scan_tiles<Scalar>(args, block_corners); }

}  // namespace platform::metal::internal
