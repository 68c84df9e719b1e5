// The diff of two identical frames scans every pixel; memcmp of the same two buffers, in the same
// run, is the baseline it must keep up with (memcmp time / diff time ≥ 0.9). Then one whole frame
// through the engine when every tile changed, beside the bare diff of the same two frames (its
// floor: the frame becomes the reference, nothing is copied) and the bare diff followed by a copy
// of the frame into a reference image (what a frame cost while the engine kept its own reference).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "framework/GPU/metal_compute_engine.h"
#include "platform/metal/cpu_diff_device.h"

namespace {

using platform::iosurface::FrameBuffer;
using platform::metal::CpuDiffDevice;
using platform::metal::Isa;

std::shared_ptr<FrameBuffer> random_frame(std::size_t width, std::size_t height, unsigned seed) {
  auto frame = FrameBuffer::create(width, height);
  std::mt19937 rng(seed);
  for (std::size_t i = 0; i < frame->byte_size(); i += 4) {
    const std::uint32_t value = rng();
    std::memcpy(frame->data() + i, &value, 4);
  }
  return frame;
}

struct IdenticalPair {
  IdenticalPair(std::size_t width, std::size_t height) : a(random_frame(width, height, 1)), b(FrameBuffer::create(width, height)) {
    std::memcpy(b->data(), a->data(), a->byte_size());
  }
  std::shared_ptr<FrameBuffer> a, b;
};

void BM_Memcmp(benchmark::State& state) {
  IdenticalPair pair(state.range(0), state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(std::memcmp(pair.a->data(), pair.b->data(), pair.a->byte_size()));
  state.SetBytesProcessed(state.iterations() * pair.a->byte_size() * 2);
}

void BM_TileDiffIdentical(benchmark::State& state) {
  const auto isa = static_cast<Isa>(state.range(2));
  if (!platform::metal::isa_supported(isa)) {
    state.SkipWithError("instruction set not supported here");
    return;
  }
  IdenticalPair pair(state.range(0), state.range(1));
  CpuDiffDevice device(isa);
  std::vector<std::uint32_t> flags(platform::metal::tiles_across(pair.a->width()) *
                                   platform::metal::tiles_across(pair.a->height()));
  for (auto _ : state) {
    device.compare_tiles({pair.a->data(), pair.a->bytes_per_row()}, {pair.b->data(), pair.b->bytes_per_row()},
                         {pair.a->width(), pair.a->height()}, platform::metal::Sampling::EveryPixel, flags);
    benchmark::DoNotOptimize(flags.data());
  }
  state.SetLabel(std::string(platform::metal::to_string(isa)));
  state.SetBytesProcessed(state.iterations() * pair.a->byte_size() * 2);
}

// Two frames that differ in every tile, alternately.
struct ChangingPair {
  ChangingPair(std::size_t width, std::size_t height)
      : frames{random_frame(width, height, 2), random_frame(width, height, 3)},
        flags(platform::metal::tiles_across(width) * platform::metal::tiles_across(height)) {}
  std::shared_ptr<FrameBuffer> frames[2];
  std::vector<std::uint32_t> flags;
};

void BM_EngineFrameAllTilesChanged(benchmark::State& state) {
  const std::size_t width = state.range(0), height = state.range(1);
  ComputeEngine::MetalComputeEngine engine(nullptr, width, height, "");
  ChangingPair pair(width, height);
  std::size_t next = 0;
  for (auto _ : state) {
    engine.setDiffKernelArguments(pair.frames[next]);
    engine.runDiffKernel();
    if (engine.dirtyRectFound()) engine.copyDirtyRectToHostBuffer();
    benchmark::DoNotOptimize(engine.dirtyRectInReference());
    engine.resetDeviceBuffers();
    next ^= 1;
  }
}

// The bare diff of each frame with the one before, and with `copy` the frame copied into a
// reference image after it, row by row as the device copies a region.
void diffFrames(benchmark::State& state, bool copy) {
  const std::size_t width = state.range(0), height = state.range(1);
  ChangingPair pair(width, height);
  CpuDiffDevice device(platform::metal::best_isa());
  auto reference = FrameBuffer::create(width, height);
  std::size_t next = 0;
  for (auto _ : state) {
    const FrameBuffer& frame = *pair.frames[next];
    const FrameBuffer& before = copy ? *reference : *pair.frames[next ^ 1];
    device.compare_tiles({frame.data(), frame.bytes_per_row()}, {before.data(), before.bytes_per_row()},
                         {width, height}, platform::metal::Sampling::EveryPixel, pair.flags);
    if (copy) device.copy_region({frame.data(), frame.bytes_per_row()}, {0, 0, width, height},
                                 {reference->data(), reference->bytes_per_row()}, 0, 0);
    benchmark::DoNotOptimize(pair.flags.data());
    std::fill(pair.flags.begin(), pair.flags.end(), 0u);
    next ^= 1;
  }
}
void BM_BareDiff(benchmark::State& state) { diffFrames(state, false); }
void BM_BareDiffAndFrameCopy(benchmark::State& state) { diffFrames(state, true); }

void Sizes(benchmark::internal::Benchmark* b) { b->Args({1920, 1080})->Args({2880, 1800}); }
void SizesAndIsas(benchmark::internal::Benchmark* b) {
  for (auto size : {std::pair{1920, 1080}, std::pair{2880, 1800}}) {
    for (Isa isa : {Isa::Scalar, Isa::Sse2, Isa::Avx2}) b->Args({size.first, size.second, static_cast<int>(isa)});
  }
}

BENCHMARK(BM_Memcmp)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TileDiffIdentical)->Apply(SizesAndIsas)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareDiff)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareDiffAndFrameCopy)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineFrameAllTilesChanged)->Apply(Sizes)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
