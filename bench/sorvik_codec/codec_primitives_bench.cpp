// The pixel primitives per 64×64 tile, through each kernel set (scalar reference, SSE2, AVX2)
// and through the C functions, beside a memcpy of one tile's 16,384 bytes measured in the same
// run. After the run every result is printed as a multiple of that copy's time, so a slower
// kernel shows as a larger ratio whatever the machine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "sorvik_codec/primitives/kernels.h"
#include "sorvik_codec/primitives/qx_primitives.h"

namespace {

using sorvik_codec::primitives::KernelSet;
// One 64×64 tile at four bytes a pixel: 64 * 64 * 4 = 16,384.
constexpr std::size_t kTile = 16'384;
// Both the name the copy is registered under and the key handed to the reporter, so the two stay
// equal.
constexpr const char* kBaseline = "memcpy_tile";

// A 64-byte aligned byte buffer, as tile buffers are in the encoder.
class Aligned {
 public:
  // aligned_alloc wants a size that is a multiple of the alignment; the sizes used here, 16,384
  // and 4,096, are both multiples of 64.
  explicit Aligned(std::size_t n) : n_(n), p_(static_cast<std::uint8_t*>(std::aligned_alloc(64, n))) {}
  ~Aligned() { std::free(p_); }
  // The destructor frees p_, so a copy would free the same block twice.
  Aligned(const Aligned&) = delete;
  Aligned& operator=(const Aligned&) = delete;
  std::uint8_t* data() const { return p_; }
  std::uint8_t* begin() const { return p_; }
  std::uint8_t* end() const { return p_ + n_; }

 private:
  std::size_t n_;
  std::uint8_t* p_;
};

struct Buffers {
  // src and dst hold four bytes for each pixel, the three planes one byte for each of the 64 * 64
  // = 4,096 pixels.
  Aligned src{kTile}, dst{kTile}, y{4096}, co{4096}, cg{4096};
  Buffers() {
    // The fixed seed gives every benchmark the same bytes, so the ratios compare kernels on equal
    // input. Filling dst and the planes too touches their pages before timing starts.
    std::mt19937 rng(7);
    for (auto* v : {&src, &dst, &y, &co, &cg}) {
      for (auto& b : *v) b = static_cast<std::uint8_t>(rng());
    }
  }
};

// Builds and fills the buffers once, outside the timed loop, then repeats op on them. Results of
// one iteration stay in place for the next.
template <typename F>
void run(benchmark::State& state, F&& op) {
  Buffers b;
  for (auto _ : state) {
    op(b);
    benchmark::DoNotOptimize(b.dst.data());
    benchmark::DoNotOptimize(b.y.data());
    // Makes the compiler treat the buffers as read, so stores that the next iteration overwrites
    // can't be dropped.
    benchmark::ClobberMemory();
  }
  // Counts a full tile per iteration whatever op touches, so bilinear_24_to_64, whose source is
  // only 24 by 24, is still credited with 16,384 bytes. Compare times rather than byte rates
  // between operations.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTile));
}

struct Op {
  const char* name;
  // A plain function pointer is enough because the lambdas in kOps capture nothing; the kernel set
  // comes in as an argument, so one entry serves every set.
  void (*call)(const KernelSet&, Buffers&);
};

const Op kOps[] = {
    {"to_ycocg", [](const KernelSet& k, Buffers& b) { k.to_ycocg(b.src.data(), b.y.data(), b.co.data(), b.cg.data(), 4096); }},
    {"to_ycocg_downsample",
     [](const KernelSet& k, Buffers& b) { k.to_ycocg_downsample(b.src.data(), b.y.data(), b.co.data(), b.cg.data(), 4096, 64); }},
    {"from_ycocg", [](const KernelSet& k, Buffers& b) { k.from_ycocg(b.y.data(), b.co.data(), b.cg.data(), b.dst.data(), 4096); }},
    {"from_ycocg_upsample",
     [](const KernelSet& k, Buffers& b) { k.from_ycocg_upsample(b.y.data(), b.co.data(), b.cg.data(), b.dst.data(), 4096, 64); }},
    {"box_down_2", [](const KernelSet& k, Buffers& b) { k.box_down(b.src.data(), b.dst.data(), 2); }},
    {"box_down_4", [](const KernelSet& k, Buffers& b) { k.box_down(b.src.data(), b.dst.data(), 4); }},
    {"box_down_8", [](const KernelSet& k, Buffers& b) { k.box_down(b.src.data(), b.dst.data(), 8); }},
    {"replicate_up_2", [](const KernelSet& k, Buffers& b) { k.replicate_up(b.src.data(), b.dst.data(), 2); }},
    {"replicate_up_4", [](const KernelSet& k, Buffers& b) { k.replicate_up(b.src.data(), b.dst.data(), 4); }},
    {"replicate_up_8", [](const KernelSet& k, Buffers& b) { k.replicate_up(b.src.data(), b.dst.data(), 8); }},
    {"area_64_to_32", [](const KernelSet& k, Buffers& b) { k.area_down(b.src.data(), 64, 64, b.dst.data(), 32, 32); }},
    {"bilinear_64_to_24", [](const KernelSet& k, Buffers& b) { k.bilinear(b.src.data(), 64, 64, b.dst.data(), 24, 24); }},
    {"bilinear_24_to_64", [](const KernelSet& k, Buffers& b) { k.bilinear(b.src.data(), 24, 24, b.dst.data(), 64, 64); }},
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark(kBaseline, [](benchmark::State& state) {
    run(state, [](Buffers& b) { std::memcpy(b.dst.data(), b.src.data(), kTile); });
  });
  for (const auto& set : sorvik_codec::primitives::kernel_sets()) {
    for (const auto& op : kOps) {
      // Only registers the case; the lambda runs later, inside RunSpecifiedBenchmarks. It holds
      // references, so set and op have to outlive these loops, as the entries of kOps do at
      // namespace scope.
      benchmark::RegisterBenchmark((std::string(op.name) + "/" + std::string(set.name)).c_str(),
                                   [&set, &op](benchmark::State& state) { run(state, [&](Buffers& b) { op.call(set, b); }); });
    }
  }
  // The C functions take no kernel set, so they are registered once and carry no set name after a
  // slash.
  benchmark::RegisterBenchmark("nearest_32_to_64", [](benchmark::State& state) {
    run(state, [](Buffers& b) { generalNearestNeighbors(b.src.data(), 32, 32, b.dst.data(), 64, 64); });
  });
  benchmark::RegisterBenchmark("QXScaleDownBlock_factor_1", [](benchmark::State& state) {
    run(state, [](Buffers& b) { QXScaleDownBlock(b.src.data(), 64, 1, b.dst.data()); });
  });
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(kBaseline, "per 64x64 tile");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
