// The diff of two identical frames scans every pixel; memcmp of the same two buffers, in the same
// run, is the baseline it must keep up with (memcmp time / diff time ≥ 0.9). Then one whole frame
// through the engine when every tile changed: the diff and a full-frame readback.
#include <benchmark/benchmark.h>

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

// Two frames that differ in every tile, alternately: each frame is a full diff and a readback of
// the whole frame into the reference and the output image.
void BM_EngineFrameFullReadback(benchmark::State& state) {
  const std::size_t width = state.range(0), height = state.range(1);
  ComputeEngine::MetalComputeEngine engine(nullptr, width, height, "");
  std::shared_ptr<FrameBuffer> frames[] = {random_frame(width, height, 2), random_frame(width, height, 3)};
  std::size_t next = 0;
  for (auto _ : state) {
    engine.setDiffKernelArguments(frames[next]);
    engine.runDiffKernel();
    if (engine.dirtyRectFound()) engine.copyDirtyRectToHostBuffer();
    engine.resetDeviceBuffers();
    next ^= 1;
  }
}

void Sizes(benchmark::internal::Benchmark* b) { b->Args({1920, 1080})->Args({2880, 1800}); }
void SizesAndIsas(benchmark::internal::Benchmark* b) {
  for (auto size : {std::pair{1920, 1080}, std::pair{2880, 1800}}) {
    for (Isa isa : {Isa::Scalar, Isa::Sse2, Isa::Avx2}) b->Args({size.first, size.second, static_cast<int>(isa)});
  }
}

BENCHMARK(BM_Memcmp)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TileDiffIdentical)->Apply(SizesAndIsas)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineFrameFullReadback)->Apply(Sizes)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
