// One 1080p frame submitted to a tile-only encoder until its last render-marker segment leaves the
// outbound queue (scheduling, the compressor, the aggregator), with every tile, 5 % and 20 % of
// the tiles dirty, on pools of 2 and 8 workers and on the default pool (one worker per processor the
// process may run on: run under taskset -c 2-3 for two); beside it the compressor alone on the same
// tiles and pool size in the same run. Both measure wall time and the processor time of the whole
// process per frame; the cases run as interleaved repetitions. After the run each encoder time is
// printed as a multiple of the compressor's: the engine's overhead per frame.
// Beside them the hand-over of one all-dirty frame's compressed tiles to a thread that takes them
// one at a time, as the frame aggregator does: through a bounded channel of 10 items and of the
// encoder's aggregator input capacity, against the same items moved into a vector on one thread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "interleaved_repetitions.h"
#include "ratio_reporter.h"
#include "scoped_thread_pool/pool.h"
#include "sorvik_codec/encoder/compressor.h"
#include "sorvik_codec/encoder/encoder.h"
#include "sorvik_codec/encoder/engine.h"
#include "sorvik_codec/num_cpus.h"
#include "sorvik_codec/render_proxy/frame_aggregator.h"
#include "sorvik_utils/log.h"

namespace {

namespace compressor = sorvik_codec::encoder::compressor;
namespace frame = sorvik_codec::frame;
namespace out = sorvik_codec::encoder::encoder_inner::outbound;
using sorvik_codec::render_proxy::RequiredCodecConfig;
using sorvik_codec::render_proxy::frame_aggregator::FrameAggregatorData;
using sorvik_codec::tiles::config::FusedQuality;

const frame::FrameFormat kFormat = frame::FrameFormat::bgra(1920, 1080, false);

std::vector<std::uint8_t> screen() {
  std::vector<std::uint8_t> pixels(kFormat.total_size());
  std::mt19937 rng(7);
  for (std::uint64_t y = 0; y < kFormat.height; ++y) {
    for (std::uint64_t x = 0; x < kFormat.width; ++x) {
      auto* p = &pixels[y * kFormat.bytes_per_row + x * 4];
      const bool noisy = (y / 8) % 5 == 0;
      p[0] = static_cast<std::uint8_t>(noisy ? rng() : x / 8);
      p[1] = static_cast<std::uint8_t>(noisy ? rng() : y / 5);
      p[2] = static_cast<std::uint8_t>((x + y) / 12);
      p[3] = 255;
    }
  }
  return pixels;
}

// `percent` of the tiles dirty, spread evenly over the grid.
frame::frame_grid::FrameDiff dirty(int percent) {
  auto diff = frame::frame_grid::FrameDiff::new_from_tile_dimensions(kFormat.tiles_wide(), kFormat.tiles_high());
  const std::size_t n = diff.elements.size();
  const std::size_t want = n * static_cast<std::size_t>(percent) / 100;
  for (std::size_t i = 0; i < want; ++i) diff.elements[i * n / want] = 1;
  return diff;
}

compressor::SharedQtable tables() {
  static const auto shared =
      std::make_shared<const sorvik_codec::qtables::Qtable<sorvik_codec::qtables::BothInvForward>>(
          sorvik_codec::qtables::Qtable<sorvik_codec::qtables::JustInverse>::builtin().generate_forward_tables());
  return shared;
}

// The test screen as the compressor takes it, with every tile at High.
struct CompressorInput {
  std::shared_ptr<sorvik_utils::sync::RwLocked<frame::Frame>> frame;
  std::shared_ptr<sorvik_utils::sync::RwLocked<frame::frame_grid::TileInfoGrid>> infos;
};

CompressorInput compressor_input() {
  auto pixels = frame::Frame::with_format(kFormat);
  pixels.data = screen();
  auto grid = frame::frame_grid::TileInfoGrid::new_from_tile_dimensions(kFormat.tiles_wide(), kFormat.tiles_high());
  for (auto& info : grid.elements) info = {1, FusedQuality::High};
  return {std::make_shared<sorvik_utils::sync::RwLocked<frame::Frame>>(std::move(pixels)),
          std::make_shared<sorvik_utils::sync::RwLocked<frame::frame_grid::TileInfoGrid>>(std::move(grid))};
}

void compressor_alone(benchmark::State& state, int percent, std::size_t workers) {
  const auto [shared, infos] = compressor_input();
  auto [tx, rx] = sorvik_utils::channel::bounded<FrameAggregatorData>(kFormat.tiles_wide() * kFormat.tiles_high() + 16);
  compressor::Compressor c(kFormat, tables(),
                           scoped_thread_pool::Pool::with_thread_config(
                               workers == 0 ? sorvik_codec::configured_num_cpus() : workers, {}),
                           std::nullopt, std::move(tx));
  const auto map = dirty(percent);
  for (auto _ : state) {
    c.compress_frame(shared, map, infos, sorvik_codec::Raster{}, true, RequiredCodecConfig::TileOnly);
    state.PauseTiming();
    while (rx.try_recv()) {
    }
    state.ResumeTiming();
  }
}

void encoder(benchmark::State& state, int percent, std::size_t workers) {
  sorvik_codec::encoder::EncoderBuilder builder(kFormat);
  builder.required_codec_config = RequiredCodecConfig::TileOnly;
  builder.set_static_scheduling(FusedQuality::High);
  builder.blocking = true;
  if (workers != 0) builder.platform.workers = workers;
  auto e = builder.build();
  const auto rx = e.outbound_queue_rx_clone();
  const auto pixels = screen();
  const auto map = dirty(percent);
  for (auto _ : state) {
    if (!e.submit_frame(pixels, kFormat, map, std::nullopt)) state.SkipWithError("the frame was refused");
    while (true) {
      auto item = rx.recv();
      if (!item) break;
      if (auto* marker = std::get_if<out::RenderFrame>(&*item); marker && marker->segment_index == 1) break;
    }
  }
}

// The compressed tiles of one all-dirty frame as the compressor hands them to the aggregator, the
// last one flagged.
std::vector<FrameAggregatorData> frame_items() {
  const auto [shared, infos] = compressor_input();
  auto [tx, rx] = sorvik_utils::channel::unbounded<FrameAggregatorData>();
  {
    compressor::Compressor c(kFormat, tables(), scoped_thread_pool::Pool::with_thread_config(2, {}), std::nullopt,
                             std::move(tx));
    c.compress_frame(shared, dirty(100), infos, sorvik_codec::Raster{}, true, RequiredCodecConfig::TileOnly);
  }
  std::vector<FrameAggregatorData> items;
  while (auto item = rx.try_recv()) items.push_back(std::move(*item));
  return items;
}

// Capacity 0: the items moved into a vector on this thread, the floor of any hand-over.
void handover(benchmark::State& state, std::size_t capacity) {
  const auto items = frame_items();
  if (items.empty() || !items.back().is_last) {
    state.SkipWithError("the compressor gave no flagged last tile");
    return;
  }
  if (capacity == 0) {
    std::vector<FrameAggregatorData> held;
    held.reserve(items.size());
    for (auto _ : state) {
      state.PauseTiming();
      auto batch = items;
      state.ResumeTiming();
      for (auto& item : batch) held.push_back(std::move(item));
      benchmark::DoNotOptimize(held.data());
      held.clear();
    }
    return;
  }
  auto [tx, rx] = sorvik_utils::channel::bounded<FrameAggregatorData>(capacity);
  auto [done_tx, done_rx] = sorvik_utils::channel::bounded<std::size_t>(1);
  std::thread receiver([rx = std::move(rx), done_tx = std::move(done_tx)] {
    std::vector<FrameAggregatorData> held;
    while (auto item = rx.recv()) {
      const bool last = item->is_last;
      held.push_back(std::move(*item));
      if (!last) continue;
      (void)done_tx.send(held.size());
      held.clear();
    }
  });
  for (auto _ : state) {
    state.PauseTiming();
    auto batch = items;
    state.ResumeTiming();
    for (auto& item : batch) (void)tx.send(std::move(item));
    if (!done_rx.recv()) state.SkipWithError("the receiving thread ended");
  }
  tx = {};
  receiver.join();
}

constexpr std::size_t kHandoverCases[] = {0, 10, sorvik_codec::render_proxy::frame_aggregator::kInputCapacity};

std::string handover_name(std::size_t capacity) {
  return capacity == 0 ? std::string("handover/direct") : "handover/capacity:" + std::to_string(capacity);
}

// Workers 0: the encoder's default pool.
constexpr std::size_t kWorkerCases[] = {0, 2, 8};

std::string name(const char* kind, int percent, std::size_t workers) {
  return std::string(kind) + "/dirty:" + std::to_string(percent) +
         "/workers:" + (workers == 0 ? std::string("auto") : std::to_string(workers));
}

class OverheadReporter : public RatioReporter {
 public:
  OverheadReporter() : RatioReporter("", "") {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      const bool one = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (one || median) cpu_[r.run_name.str()] = r.GetAdjustedCPUTime();
    }
    RatioReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nsubmit to last render marker, as a multiple of the compressor alone on the same tiles\n");
    std::printf("(wall time; processor time of the process, per frame, ms):\n");
    std::printf("  %-9s %-12s %8s %8s %10s %10s\n", "dirty", "workers", "wall", "cpu", "cpu enc", "cpu comp");
    for (int percent : {100, 20, 5}) {
      for (std::size_t workers : kWorkerCases) {
        const std::string base_name = name("compressor", percent, workers) + "/process_time/real_time";
        const std::string run_name = name("encoder", percent, workers) + "/process_time/real_time";
        const auto base = times().find(base_name);
        const auto run = times().find(run_name);
        if (base == times().end() || run == times().end() || base->second <= 0) continue;
        const double cpu_base = cpu_[base_name], cpu_run = cpu_[run_name];
        const std::string w = workers == 0 ? "auto (" + std::to_string(sorvik_codec::configured_num_cpus()) + ")"
                                           : std::to_string(workers);
        std::printf("  %3d %%     %-12s %7.2fx %7.2fx %10.2f %10.2f\n", percent, w.c_str(), run->second / base->second,
                    cpu_base > 0 ? cpu_run / cpu_base : 0.0, cpu_run, cpu_base);
      }
    }
    const std::string direct = handover_name(0) + "/process_time/real_time";
    const auto base = times().find(direct);
    if (base == times().end() || base->second <= 0 || cpu_[direct] <= 0) return;
    std::printf("\none frame's tiles handed to a receiving thread, as a multiple of moving them into a vector\n");
    std::printf("(wall time; processor time of the process, per frame, us):\n");
    std::printf("  %-22s %8s %8s %10s\n", "hand-over", "wall", "cpu", "cpu us");
    for (std::size_t capacity : kHandoverCases) {
      const std::string run_name = handover_name(capacity) + "/process_time/real_time";
      const auto run = times().find(run_name);
      if (run == times().end()) continue;
      std::printf("  %-22s %7.2fx %7.2fx %10.1f\n", handover_name(capacity).c_str(), run->second / base->second,
                  cpu_[run_name] / cpu_[direct], cpu_[run_name] * 1000.0);
    }
  }

 private:
  std::map<std::string, double> cpu_;
};

}  // namespace

int main(int argc, char** argv) {
  sorvik_utils::log::set_max_level(sorvik_utils::log::Level::Error);
  for (int percent : {100, 20, 5}) {
    for (std::size_t workers : kWorkerCases) {
      benchmark::RegisterBenchmark(name("compressor", percent, workers).c_str(),
                                   [=](benchmark::State& s) { compressor_alone(s, percent, workers); })
          ->Unit(benchmark::kMillisecond)
          ->MeasureProcessCPUTime()
          ->UseRealTime();
      benchmark::RegisterBenchmark(name("encoder", percent, workers).c_str(),
                                   [=](benchmark::State& s) { encoder(s, percent, workers); })
          ->Unit(benchmark::kMillisecond)
          ->MeasureProcessCPUTime()
          ->UseRealTime();
    }
  }
  for (std::size_t capacity : kHandoverCases) {
    benchmark::RegisterBenchmark(handover_name(capacity).c_str(), [=](benchmark::State& s) { handover(s, capacity); })
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
  }
  OverheadReporter reporter;
  return run_interleaved(argc, argv, 3, &reporter);
}
