/*
 * Builds the list of kernel sets this processor can run, once, on first use, and takes the last
 * one as the active set, so the order of insertion is the order of preference.
 */
#include <array>
#include <utility>

#include "sorvik_codec/primitives/kernels.h"

namespace sorvik_codec::primitives {

std::span<const KernelSet> kernel_sets() {
  static const auto sets = [] {
    // Slots that stay unfilled keep a scalar copy; n cuts them off the returned span.
    std::array<KernelSet, 3> all{kScalarKernels, kScalarKernels, kScalarKernels};
    std::size_t n = 1;
#if defined(__x86_64__)
    all[n++] = kSse2Kernels;  // part of every x86-64 processor
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) all[n++] = avx2_kernels();
#endif
    return std::pair{all, n};
  }();
  return std::span<const KernelSet>(sets.first.data(), sets.second);
}

const KernelSet& active_kernels() {
  static const KernelSet& active = kernel_sets().back();
  return active;
}

}  // namespace sorvik_codec::primitives
