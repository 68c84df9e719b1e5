// The per-instruction-set implementations behind the C pixel primitives. Every set computes the
// same bytes as the scalar reference; the C functions call the best set the processor has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace sorvik_codec::primitives {

struct KernelSet {
  std::string_view name;
  void (*to_ycocg)(const std::uint8_t* bgra, std::uint8_t* y, std::uint8_t* co, std::uint8_t* cg, std::size_t count);
  void (*to_ycocg_downsample)(const std::uint8_t* bgra, std::uint8_t* y, std::uint8_t* co, std::uint8_t* cg,
                              std::size_t count, std::size_t side);
  void (*from_ycocg)(const std::uint8_t* y, const std::uint8_t* co, const std::uint8_t* cg, std::uint8_t* bgra,
                     std::size_t count);
  void (*from_ycocg_upsample)(const std::uint8_t* y, const std::uint8_t* co, const std::uint8_t* cg,
                              std::uint8_t* bgra, std::size_t count, std::size_t side);
  // 64×64 to (64/k)², k in {2, 4, 8}: per byte the floor of the k×k mean.
  void (*box_down)(const std::uint8_t* src, std::uint8_t* dst, std::size_t k);
  // (64/k)² to 64×64, k in {2, 4, 8}: each pixel fills a k×k square.
  void (*replicate_up)(const std::uint8_t* src, std::uint8_t* dst, std::size_t k);
  void (*area_down)(const std::uint8_t* src, std::size_t sh, std::size_t sw, std::uint8_t* dst, std::size_t dh,
                    std::size_t dw);
  void (*bilinear)(const std::uint8_t* src, std::size_t sh, std::size_t sw, std::uint8_t* dst, std::size_t dh,
                   std::size_t dw);
};

// The scalar reference first, then each vector set this processor runs.
std::span<const KernelSet> kernel_sets();
// The set the C functions use: the last of kernel_sets().
const KernelSet& active_kernels();

extern const KernelSet kScalarKernels;
#if defined(__x86_64__)
extern const KernelSet kSse2Kernels;
const KernelSet& avx2_kernels();
#endif

// Nearest-sample resampling; an index copy with no arithmetic worth vectorising.
void nearest(const std::uint8_t* src, std::size_t sh, std::size_t sw, std::uint8_t* dst, std::size_t dh,
             std::size_t dw);

}  // namespace sorvik_codec::primitives
