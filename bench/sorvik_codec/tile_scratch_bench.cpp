// Compressing one 64×64 tile (flat UI, text-like and noisy pixels; at High and at Medium2x, which
// scales down first) as the library does it now, against the same call plus the zero-filled
// buffers the compressor made and released per tile before it kept per-thread scratch (two of
// 13,320 bytes, and a 16,384-byte one for a scaled tile), in the same run on the same tiles. The
// summary prints each as a multiple of the former way.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "interleaved_repetitions.h"
#include "ratio_reporter.h"
#include "sorvik_codec/qtables/qtables.h"
#include "sorvik_codec/tiles/compressed_tile.h"
#include "sorvik_codec/tiles/config.h"
#include "sorvik_codec/tiles/tile.h"

namespace {

namespace config = sorvik_codec::tiles::config;
using sorvik_codec::tiles::tile::Tile;

const auto& tables() {
  static const auto t = sorvik_codec::qtables::Qtable<sorvik_codec::qtables::JustInverse>::builtin()
                            .generate_forward_tables();
  return t;
}

constexpr config::FusedQuality kSteps[] = {config::FusedQuality::High, config::FusedQuality::Medium2x};

Tile tile_of(int content, int step) {
  std::mt19937 rng(7);
  Tile t;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      std::uint8_t v = 0xEE;
      if (content == 0) v = y < 10 ? 0x3A : 0xEE;
      if (content == 1) v = ((x + y * 3) % 7 == 0 && y % 14 > 2) ? 0x18 : 0xFA;
      if (content == 2) v = static_cast<std::uint8_t>(rng());
      t.pixels.insert(t.pixels.end(), {v, static_cast<std::uint8_t>(v ^ 0x21), static_cast<std::uint8_t>(v + x), 0xFF});
    }
  }
  t.header = t.header.with(config::settings(kSteps[step]));
  return t;
}

void BM_Compress(benchmark::State& state) {
  const Tile tile = tile_of(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(tile.compress(tables())->bytes().data());
}

void BM_CompressWithFormerBuffers(benchmark::State& state) {
  const Tile tile = tile_of(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const bool scaled = state.range(1) != 0;
  for (auto _ : state) {
    std::vector<std::uint8_t> planes(sorvik_codec::tiles::tile::kMaxCompressedSize);
    std::vector<std::uint8_t> out(sorvik_codec::tiles::tile::kMaxCompressedSize);
    std::vector<std::uint8_t> scaled_pixels(scaled ? sorvik_codec::tiles::tile::kTilePixelBytes : 0);
    benchmark::DoNotOptimize(planes.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(scaled_pixels.data());
    benchmark::DoNotOptimize(tile.compress(tables())->bytes().data());
  }
}

// Content 0 flat, 1 text-like, 2 noise; step 0 High, 1 Medium2x.
BENCHMARK(BM_CompressWithFormerBuffers)->ArgsProduct({{0, 1, 2}, {0, 1}});
BENCHMARK(BM_Compress)->ArgsProduct({{0, 1, 2}, {0, 1}});

// Each content's cases over its own former-way case.
class PerContentReporter : public RatioReporter {
 public:
  PerContentReporter() : RatioReporter("", "") {}
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nBM_Compress as a multiple of BM_CompressWithFormerBuffers (median):\n");
    for (const char* arg : {"0/0", "1/0", "2/0", "0/1", "1/1", "2/1"}) {
      const auto former = times().find(std::string("BM_CompressWithFormerBuffers/") + arg);
      const auto now = times().find(std::string("BM_Compress/") + arg);
      if (former == times().end() || now == times().end()) continue;
      std::printf("  content/step %s: %.3f (%.0f ns against %.0f ns)\n", arg, now->second / former->second, now->second,
                  former->second);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  PerContentReporter reporter;
  return run_interleaved(argc, argv, 9, &reporter);
}
