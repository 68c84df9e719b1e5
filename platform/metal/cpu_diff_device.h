// The CPU stand-in for the GPU: the tile comparison with scalar, SSE2 or AVX2 kernels, chosen when
// the device is made. Stateless and safe from any thread.
#pragma once

#include <string_view>

#include "platform/metal/diff_device.h"

namespace platform::metal {

enum class Isa : std::uint8_t { Scalar, Sse2, Avx2 };
std::string_view to_string(Isa isa);

// Whether this processor runs the kernels of `isa`.
bool isa_supported(Isa isa);
// The widest supported one.
Isa best_isa();

class CpuDiffDevice final : public DiffDevice {
 public:
  // `isa` must be supported.
  explicit CpuDiffDevice(Isa isa);

  Isa isa() const { return isa_; }

  std::string name() const override;  // "CPU (AVX2)"
  std::expected<Pipeline, std::string> new_diff_pipeline() override;
  void compare_tiles(ConstImage current, ConstImage reference, Size size, Sampling sampling,
                     std::span<std::uint32_t> flags) override;
  void copy_region(ConstImage source, Region region, Image destination, std::size_t x, std::size_t y) override;

 private:
  Isa isa_;
};

}  // namespace platform::metal
