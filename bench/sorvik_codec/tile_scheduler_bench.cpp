// The tile scheduler's `schedule` per frame at 1080p (30 × 17 = 510 tiles) and 4K (60 × 34 =
// 2,040), with every tile dirty and with none dirty (the whole frame budget refining unchanged
// tiles), beside one raster walk of the same dirty-tile map in the same run. After the run each
// schedule is printed as a multiple of the walk over its own grid.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "ratio_reporter.h"
#include "scoped_thread_pool/pool.h"
#include "sorvik_codec/encoder/scheduler_type.h"
#include "sorvik_codec/encoder/tile_scheduler.h"
#include "sorvik_codec/frame/frame_grid.h"
#include "sorvik_codec/load_style.h"
#include "sorvik_codec/qtables/qtables.h"
#include "sorvik_utils/sync/rwlock.h"

namespace {

namespace encoder = sorvik_codec::encoder;
using sorvik_codec::frame::frame_grid::FrameDiff;
using sorvik_codec::frame::frame_grid::TileInfoGrid;
using sorvik_codec::tiles::config::FusedQuality;

struct Size {
  const char* name;
  std::uint32_t wide, high;
};
constexpr Size kSizes[] = {{"1080p", 30, 17}, {"4k", 60, 34}};

// The tables are built once and shared by every scheduler, so repeated calls of the benchmark
// function do not rebuild them.
encoder::tile_estimator::SharedQtable tables() {
  static const auto shared =
      std::make_shared<const sorvik_codec::qtables::Qtable<sorvik_codec::qtables::BothInvForward>>(
          sorvik_codec::qtables::Qtable<sorvik_codec::qtables::JustInverse>::builtin().generate_forward_tables());
  return shared;
}

void raster_walk(benchmark::State& state, Size size) {
  auto diff = FrameDiff::new_from_tile_dimensions(size.wide, size.high);
  std::fill(diff.elements.begin(), diff.elements.end(), 1);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    // The iterator is used up by one walk, so each iteration makes a new one. Summing the elements
    // forces every one to be read.
    auto walk = diff.iter(sorvik_codec::Raster{});
    while (auto item = walk.next()) sum += item->element;
    benchmark::DoNotOptimize(sum);
  }
}

void schedule(benchmark::State& state, Size size, bool all_dirty) {
  // 6 MB/s: all dirty splits 70,000 bytes among the tiles; none dirty refines with all of it.
  encoder::tile_scheduler::TileScheduler scheduler(
      size.wide, size.high, encoder::scheduler_type::Network{encoder::new_byte_budget(6'000'000)}, tables(),
      scoped_thread_pool::Pool::with_thread_config(1, {}));
  auto grid = TileInfoGrid::new_from_tile_dimensions(size.wide, size.high);
  // Every tile starts at the same quality. This is set once, before the loop, so whatever schedule
  // changes in the shared infos carries over to the next frame.
  for (auto& info : grid.elements) info.quality = FusedQuality::Quad;
  const auto infos = std::make_shared<sorvik_utils::sync::RwLocked<TileInfoGrid>>(std::move(grid));
  auto diff = FrameDiff::new_from_tile_dimensions(size.wide, size.high);
  std::uint32_t frame_id = 1;
  for (auto _ : state) {
    // Refilled on every pass so that each frame starts from the same map even if schedule writes
    // to it; the fill is part of the measured time.
    std::fill(diff.elements.begin(), diff.elements.end(), all_dirty ? 1 : 0);
    scheduler.schedule(diff, infos, frame_id++);
    benchmark::DoNotOptimize(diff.elements.data());
  }
}

class PerGridReporter : public RatioReporter {
 public:
  // No single baseline fits, since each grid is compared with its own walk, so the base class gets
  // empty strings and its summary is bypassed.
  PerGridReporter() : RatioReporter("", "") {}
  void Finalize() override {
    // Calls the console reporter directly, skipping RatioReporter's Finalize, but still uses the
    // times that its ReportRuns collected.
    ConsoleReporter::Finalize();
    std::printf("\nschedule per frame, as a multiple of one raster walk of its grid:\n");
    for (const auto& size : kSizes) {
      const auto base = times().find(std::string("raster_walk/") + size.name);
      // A walk that was filtered out or has no positive time cannot serve as a divisor, so its
      // grid is left out.
      if (base == times().end() || base->second <= 0) continue;
      for (const char* kind : {"all_dirty", "none_dirty"}) {
        const auto run = times().find(std::string("schedule/") + size.name + "/" + kind);
        if (run == times().end()) continue;
        std::printf("  %-28s %8.2f  (walk %.1f ns)\n", run->first.c_str(), run->second / base->second, base->second);
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  // The names built here must match those PerGridReporter puts together, such as
  // "schedule/4k/none_dirty"; a renamed case would silently drop out of the summary.
  for (const auto& size : kSizes) {
    benchmark::RegisterBenchmark((std::string("raster_walk/") + size.name).c_str(), raster_walk, size);
    benchmark::RegisterBenchmark((std::string("schedule/") + size.name + "/all_dirty").c_str(), schedule, size, true);
    benchmark::RegisterBenchmark((std::string("schedule/") + size.name + "/none_dirty").c_str(), schedule, size, false);
  }
  benchmark::Initialize(&argc, argv);
  PerGridReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
