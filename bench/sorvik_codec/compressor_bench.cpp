// One full 1080p frame (30 × 17 = 510 tiles) through the tile compressor at High and Medium2x on
// pools of 2 and 8 workers, beside the same tiles cut and compressed one after another on one
// thread in the same run. After the run each compressor frame time is printed as a speed-up over
// the one-thread pass at its quality; every run records tiles per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "ratio_reporter.h"
#include "scoped_thread_pool/pool.h"
#include "sorvik_codec/encoder/compressor.h"
#include "sorvik_codec/frame/frame_format.h"
#include "sorvik_codec/frame/frame_grid.h"
#include "sorvik_codec/load_style.h"
#include "sorvik_codec/primitives/qx_primitives.h"
#include "sorvik_codec/qtables/qtables.h"
#include "sorvik_codec/tiles/config.h"
#include "sorvik_codec/tiles/tile.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/sync/rwlock.h"

namespace {

namespace compressor = sorvik_codec::encoder::compressor;
namespace frame = sorvik_codec::frame;
using sorvik_codec::render_proxy::RequiredCodecConfig;
using sorvik_codec::render_proxy::frame_aggregator::FrameAggregatorData;
using sorvik_codec::tiles::config::FusedQuality;
using sorvik_codec::tiles::tile::Tile;

// 1920 / 64 is exactly 30 tile columns, but 1080 / 64 is 16.875, so the 17th tile row has only 56
// rows of pixels.
const frame::FrameFormat kFormat = frame::FrameFormat::bgra(1920, 1080, true);
// Has to agree with kFormat's grid, 30 * 17: the tile rate and the channel capacity below both
// rest on it.
constexpr std::size_t kTiles = 510;

// The forward tables are generated on the first call and then shared read-only by the one-thread
// pass and every compressor. Both callers reach them before or within their runs through the same
// pointer, so neither side compresses with different tables.
compressor::SharedQtable tables() {
  static const auto shared =
      std::make_shared<const sorvik_codec::qtables::Qtable<sorvik_codec::qtables::BothInvForward>>(
          sorvik_codec::qtables::Qtable<sorvik_codec::qtables::JustInverse>::builtin().generate_forward_tables());
  return shared;
}

// Smooth gradients with a band of noise every few rows, so tiles differ in cost as a screen's do.
frame::SharedFrame screen() {
  // Every call reseeds with the same number, so the one-thread pass and the compressor work on
  // identical pixels.
  auto pixels = frame::Frame::with_format(kFormat);
  std::mt19937 rng(7);
  for (std::uint64_t y = 0; y < kFormat.height; ++y) {
    for (std::uint64_t x = 0; x < kFormat.width; ++x) {
      auto* p = &pixels.data[y * kFormat.bytes_per_row + x * 4];
      // Eight noisy rows in every forty: 0 to 7, 40 to 47, 80 to 87 and so on.
      const bool noisy = (y / 8) % 5 == 0;
      // The divisors keep the gradients inside a byte without wrapping: at the far corner 1919 / 8
      // = 239, 1079 / 5 = 215 and (1919 + 1079) / 12 = 249.
      p[0] = static_cast<std::uint8_t>(noisy ? rng() : x / 8);
      p[1] = static_cast<std::uint8_t>(noisy ? rng() : y / 5);
      p[2] = static_cast<std::uint8_t>((x + y) / 12);
      p[3] = 255;
    }
  }
  return std::make_shared<sorvik_utils::sync::RwLocked<frame::Frame>>(std::move(pixels));
}

// Gives each tile the same entry, so quality is the only thing that differs between the two sets
// of cases.
compressor::SharedTileInfos infos(FusedQuality quality) {
  auto grid = frame::frame_grid::TileInfoGrid::new_from_tile_dimensions(kFormat.tiles_wide(), kFormat.tiles_high());
  for (auto& info : grid.elements) info = {1, quality};
  return std::make_shared<sorvik_utils::sync::RwLocked<frame::frame_grid::TileInfoGrid>>(std::move(grid));
}

void count_tiles(benchmark::State& state) {
  // kIsRate divides the total by the measured time: 10 iterations in 0.5 s give 5,100 / 0.5 =
  // 10,200 tiles a second.
  state.counters["tiles_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kTiles), benchmark::Counter::kIsRate);
}

// The baseline does the cutting as well as the compressing inside the timed loop, on the calling
// thread, without pool or channel.
void one_thread(benchmark::State& state, FusedQuality quality) {
  const auto pixels = screen();
  const auto grid = infos(quality);
  for (auto _ : state) {
    const auto frame_pixels = pixels->read();
    for (std::uint32_t y = 0; y < kFormat.tiles_high(); ++y) {
      for (std::uint32_t x = 0; x < kFormat.tiles_wide(); ++x) {
        Tile tile;
        // The grid is stored row by row, so the tile at x = 3, y = 2 is element 3 + 2 * 30 = 63.
        tile.header = compressor::header_for(x, y, grid->read()->elements[x + y * kFormat.tiles_wide()]);
        // Keeps the cut inside the frame: for y = 16 it gives min(64, 1080 - 1024) = 56 rows.
        // Columns need no such limit, as the width divides evenly.
        const std::uint64_t rows = std::min<std::uint64_t>(64, kFormat.height - y * 64);
        QXCut(x * 64, y * 64, 64, rows, kFormat.bytes_per_row, 256, frame_pixels->data.data(), tile.pixels.data());
        auto compressed = tile.compress_with_header(tile.header, *tables());
        benchmark::DoNotOptimize(compressed);
      }
    }
  }
  count_tiles(state);
}

void with_compressor(benchmark::State& state, FusedQuality quality, std::size_t workers) {
  const auto pixels = screen();
  const auto grid = infos(quality);
  // Nothing receives while compress_frame runs, so the channel must hold a whole frame's output:
  // 510 tiles and 16 places to spare.
  auto [tx, rx] = sorvik_utils::channel::bounded<FrameAggregatorData>(kTiles + 16);
  compressor::Compressor c(kFormat, tables(), scoped_thread_pool::Pool::with_thread_config(workers, {}), std::nullopt,
                           std::move(tx));
  for (auto _ : state) {
    c.compress_frame(pixels, std::nullopt, grid, sorvik_codec::Raster{}, true, RequiredCodecConfig::TileOnly);
    // Emptying the channel and freeing the compressed tiles is kept out of the frame time. It has
    // to happen in every iteration, or the next frame would find the channel still occupied.
    state.PauseTiming();
    while (rx.try_recv()) {
    }
    state.ResumeTiming();
  }
  count_tiles(state);
}

class SpeedUpReporter : public RatioReporter {
 public:
  // No baseline name for the base class, since this reporter prints its own table with one
  // baseline per quality.
  SpeedUpReporter() : RatioReporter("", "") {}
  void Finalize() override {
    // Goes straight to ConsoleReporter, passing over RatioReporter's Finalize, while the times it
    // collected are still used.
    ConsoleReporter::Finalize();
    std::printf("\nframe compression speed-up over one thread, same tiles, same run:\n");
    for (const char* quality : {"High", "Medium2x"}) {
      // Must match the name registered in main plus the "/real_time" that UseRealTime appends, as
      // in "one_thread/High/real_time". A case left out by a filter is absent here and its lines
      // are skipped.
      const auto base = times().find(std::string("one_thread/") + quality + "/real_time");
      if (base == times().end() || base->second <= 0) continue;
      for (const char* workers : {"2", "8"}) {
        const auto run = times().find(std::string("compressor/") + quality + "/workers:" + workers + "/real_time");
        if (run == times().end() || run->second <= 0) continue;
        // Baseline over compressor, so above 1 is faster: 40 ms against 10 ms prints 4.00x.
        std::printf("  %-8s %s workers %8.2fx\n", quality, workers, base->second / run->second);
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Each compressor's thread says goodbye at Warn; keep the table readable.
  sorvik_utils::log::set_max_level(sorvik_utils::log::Level::Error);
  for (auto [name, quality] : {std::pair{"High", FusedQuality::High}, std::pair{"Medium2x", FusedQuality::Medium2x}}) {
    benchmark::RegisterBenchmark((std::string("one_thread/") + name).c_str(),
                                 [q = quality](benchmark::State& s) { one_thread(s, q); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    // These cases need UseRealTime because the pool's threads do work that the main thread's
    // processor time would not show.
    for (std::size_t workers : {2, 8}) {
      // quality and workers are captured by value, as the loop variables are gone when the
      // benchmark runs.
      benchmark::RegisterBenchmark((std::string("compressor/") + name + "/workers:" + std::to_string(workers)).c_str(),
                                   [q = quality, workers](benchmark::State& s) { with_compressor(s, q, workers); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  benchmark::Initialize(&argc, argv);
  SpeedUpReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
