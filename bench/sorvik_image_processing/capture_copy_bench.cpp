// The unscaled X11 grab's step from the shared-memory image into a 1920×1080 frame buffer: the
// fused opaque copy (one pass) against the former two passes (the fourth byte set in the image,
// then a row memcpy), with a bare row memcpy as the baseline, in the same run on the same frames.
// Source and frame are allocated once and reused, as the capture path reuses its image and pool.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "interleaved_repetitions.h"
#include "platform/coregraphics/opaque_copy.h"

namespace {

constexpr std::size_t kWidth = 1920, kHeight = 1080, kStride = kWidth * 4;

struct Frames {
  std::vector<std::uint8_t> image = std::vector<std::uint8_t>(kStride * kHeight);
  std::vector<std::uint8_t> frame = std::vector<std::uint8_t>(kStride * kHeight);
  Frames() {
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 131 + 7);
  }
};

Frames& frames() {
  static Frames f;
  return f;
}

void finish(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStride * kHeight));
}

void BM_RowMemcpy(benchmark::State& state) {
  Frames& f = frames();
  for (auto _ : state) {
    for (std::size_t y = 0; y < kHeight; ++y) std::memcpy(f.frame.data() + y * kStride, f.image.data() + y * kStride, kStride);
    benchmark::DoNotOptimize(f.frame.data());
    benchmark::ClobberMemory();
  }
  finish(state);
}

void BM_FormerAlphaPassThenMemcpy(benchmark::State& state) {
  Frames& f = frames();
  for (auto _ : state) {
    for (std::size_t y = 0; y < kHeight; ++y) {
      std::uint8_t* row = f.image.data() + y * kStride;
      for (std::size_t x = 0; x < kWidth; ++x) row[4 * x + 3] = 0xFF;
    }
    for (std::size_t y = 0; y < kHeight; ++y) std::memcpy(f.frame.data() + y * kStride, f.image.data() + y * kStride, kStride);
    benchmark::DoNotOptimize(f.frame.data());
    benchmark::ClobberMemory();
  }
  finish(state);
}

void BM_OpaqueCopy(benchmark::State& state) {
  Frames& f = frames();
  for (auto _ : state) {
    for (std::size_t y = 0; y < kHeight; ++y)
      platform::coregraphics::copy_opaque(f.image.data() + y * kStride, f.frame.data() + y * kStride, kWidth);
    benchmark::DoNotOptimize(f.frame.data());
    benchmark::ClobberMemory();
  }
  finish(state);
}

BENCHMARK(BM_RowMemcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FormerAlphaPassThenMemcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpaqueCopy)->Unit(benchmark::kMicrosecond);

// Prints each case's median as a multiple of the bare memcpy's.
class Ratios : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      if ((r.run_type == Run::RT_Iteration && r.repetitions <= 1) ||
          (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median"))
        times_[r.run_name.str()] = r.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto base = times_.find("BM_RowMemcpy");
    if (base == times_.end() || base->second <= 0) return;
    std::printf("\nProcessor time per frame as a multiple of BM_RowMemcpy (%.0f us):\n", base->second);
    for (const auto& [name, t] : times_) std::printf("  %-32s %6.2f\n", name.c_str(), t / base->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  Ratios reporter;
  return run_interleaved(argc, argv, 9, &reporter);
}
