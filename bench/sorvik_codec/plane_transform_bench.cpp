// transform_dct and transform_inverse_dct of a 64×64 noise plane for each of the seven built-in
// tables, beside 64 plain jpeg_fdct_islow calls (one plane's worth of forward DCTs) in the same
// run. The summary prints each as a multiple of that baseline.
#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "sorvik_codec/block/jpeg_dct.h"
#include "sorvik_codec/qtables/qtables.h"
#include "sorvik_codec/tiles/plane.h"

namespace {

using sorvik_codec::tiles::plane::Plane;
// RatioReporter looks the baseline up by this exact name, so the registration and the reporter
// must both use it; with no match the summary is left out.
constexpr const char* kBaseline = "jpeg_fdct_islow_x64";

const auto& tables() {
  static const auto t = sorvik_codec::qtables::Qtable<sorvik_codec::qtables::JustInverse>::builtin()
                            .generate_forward_tables();
  return t;
}

// The fixed seed gives every benchmark here the same pixels; the cast keeps the low 8 bits of each
// 32-bit draw.
Plane noise_plane() {
  Plane p(64, 64);
  std::mt19937 rng(35);
  for (auto& s : p.data()) s = static_cast<std::uint8_t>(rng());
  return p;
}

void BM_fdct_baseline(benchmark::State& state) {
  std::array<std::array<short, 64>, 64> blocks;
  const Plane p = noise_plane();
  for (auto _ : state) {
    for (std::size_t b = 0; b < 64; ++b) {
      // jpeg_fdct_islow overwrites its input, so the blocks are refilled on every iteration and
      // the baseline time includes this copy. Each block is 64 consecutive samples, not an 8×8
      // square cut from the plane.
      for (std::size_t i = 0; i < 64; ++i) blocks[b][i] = p.data()[b * 64 + i];
      jpeg_fdct_islow(blocks[b].data());
    }
    benchmark::DoNotOptimize(blocks);
  }
}

void BM_transform_dct(benchmark::State& state) {
  const auto quality = static_cast<std::uint8_t>(state.range(0));
  const auto factors = *tables().forward_table(quality, false);
  const Plane p = noise_plane();
  std::vector<std::uint8_t> out(1 << 16);
  std::size_t n = 0;
  for (auto _ : state) {
    // The input never changes, so the size kept from the last iteration stands for all of them.
    n = *p.transform_dct(factors, out, true);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(n);
}

void BM_transform_inverse_dct(benchmark::State& state) {
  const auto quality = static_cast<std::uint8_t>(state.range(0));
  const Plane p = noise_plane();
  std::vector<std::uint8_t> stream(1 << 16);
  // The argument is evaluated before resize runs, so the transform writes into the full 65,536
  // bytes; the vector is then cut to the bytes written, and the inverse sees no trailing zeros.
  stream.resize(*p.transform_dct(*tables().forward_table(quality, false), stream, true));
  // The span copies nothing, so the 64 steps it points at have to outlive the loop.
  const std::span<const std::int16_t, 64> steps(tables().inverse_table(quality, false)->data(), 64);
  Plane back(64, 64);
  for (auto _ : state) {
    benchmark::DoNotOptimize(back.transform_inverse_dct(steps, stream, true));
  }
}

BENCHMARK(BM_fdct_baseline)->Name(kBaseline);
// DenseRange includes both ends: 0 to 6 gives seven runs, one per table.
BENCHMARK(BM_transform_dct)->DenseRange(0, 6);
BENCHMARK(BM_transform_inverse_dct)->DenseRange(0, 6);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(kBaseline, "per 64x64 plane");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
