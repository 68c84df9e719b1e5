// Throughput of the frame aggregator: frames of 8 tiles (tile-only, the last flagged) go in through
// its input channel of 10 and leave, with two render-marker items each, through the encoder's
// outbound queue to a consumer thread. The baseline moves the same input items through a channel of
// 10, a forwarding thread and a channel of the outbound queue's size to the same consumer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sorvik_codec/encoder/encoder_inner.h"
#include "sorvik_codec/render_proxy/frame_aggregator.h"
#include "sorvik_codec/tiles/tile_header.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/log.h"

namespace {

using sorvik_codec::encoder::encoder_inner::EncoderOutboundQueueData;
using sorvik_codec::render_proxy::RequiredCodecConfig;
using sorvik_codec::render_proxy::frame_aggregator::FrameAggregator;
using sorvik_codec::render_proxy::frame_aggregator::FrameAggregatorData;
namespace out = sorvik_codec::encoder::encoder_inner::outbound;
namespace channel = sorvik_utils::channel;

// A round is 100 × 8 = 800 input items, and one benchmark iteration is one round.
constexpr std::uint32_t kFramesPerRound = 100;
constexpr std::uint32_t kTilesPerFrame = 8;

// Builds the templates once per benchmark, outside the timed loop. They differ only in the
// header's x, and send_round makes every frame from the same eight.
std::vector<sorvik_codec::tiles::compressed_tile::CompressedTile> tiles() {
  std::vector<sorvik_codec::tiles::compressed_tile::CompressedTile> out;
  for (std::uint8_t x = 0; x < kTilesPerFrame; ++x) {
    sorvik_codec::tiles::tile::TileHeader header;
    header.x = x;
    std::vector<std::uint8_t> bytes(sorvik_codec::tiles::tile::kHeaderSize + 600, 0x5A);
    header.compress(bytes);
    out.emplace_back(std::move(bytes));
  }
  return out;
}

// Counts what reaches the end of the pipeline and reports each full round.
void consume(channel::Receiver<EncoderOutboundQueueData> rx, channel::Sender<int> rounds, std::size_t per_round) {
  // per_round must equal the number of items the pipeline emits for one round. If it were higher,
  // the benchmark thread would wait for a signal that never comes; if lower, signals would arrive
  // before the round was through. The loop ends once the senders are gone and the queue is empty.
  std::size_t seen = 0;
  while (auto item = rx.recv()) {
    benchmark::DoNotOptimize(item->index());
    if (++seen == per_round) {
      seen = 0;
      (void)rounds.send(1);
    }
  }
}

// The frame counter is taken by reference, so numbers go on rising from round to round: the first
// round sends 1 to 100, the next starts at 101.
void send_round(const channel::Sender<FrameAggregatorData>& tx, std::uint32_t& frame,
                const std::vector<sorvik_codec::tiles::compressed_tile::CompressedTile>& templates) {
  for (std::uint32_t f = 0; f < kFramesPerRound; ++f, ++frame) {
    for (std::uint32_t t = 0; t < kTilesPerFrame; ++t) {
      // With 8 tiles, only t = 7 gives 7 + 1 == 8 and closes the frame.
      const bool last = t + 1 == kTilesPerFrame;
      (void)tx.send(FrameAggregatorData{out::Tile{templates[t], frame, last}, frame, last, RequiredCodecConfig::TileOnly});
    }
  }
}

void BM_PlainChannels(benchmark::State& state) {
  const auto templates = tiles();
  auto [in_tx, in_rx] = channel::bounded<FrameAggregatorData>(sorvik_codec::render_proxy::frame_aggregator::kInputCapacity);
  auto [out_tx, out_rx] = sorvik_codec::encoder::encoder_inner::new_outbound_queue();
  auto [round_tx, round_rx] = channel::bounded<int>(1);
  // The thread owns both channel ends it uses, so when its input closes and it finishes, the
  // outbound sender goes too and the consumer can end.
  std::thread forwarder([in_rx = std::move(in_rx), out_tx = std::move(out_tx)] {
    while (auto item = in_rx.recv()) (void)out_tx.send(std::move(item->data));
  });
  std::thread consumer(consume, std::move(out_rx), std::move(round_tx), kFramesPerRound * kTilesPerFrame);
  std::uint32_t frame = 1;
  for (auto _ : state) {
    // Waiting for the consumer's signal after sending makes the time cover the whole trip, not
    // just filling the input channel.
    send_round(in_tx, frame, templates);
    (void)round_rx.recv();
  }
  state.SetItemsProcessed(state.iterations() * kFramesPerRound * kTilesPerFrame);
  { auto closed = std::move(in_tx); }
  // The input sender has to be gone before this join, or the forwarder would stay in recv.
  // Shutdown then runs downstream: forwarder first, consumer second.
  forwarder.join();
  consumer.join();
}
// Real time is needed because much of the work runs on other threads. It also adds the
// "/real_time" suffix that Finalize looks up.
BENCHMARK(BM_PlainChannels)->UseRealTime();

void BM_FrameAggregator(benchmark::State& state) {
  const auto templates = tiles();
  auto [in_tx, in_rx] = channel::bounded<FrameAggregatorData>(sorvik_codec::render_proxy::frame_aggregator::kInputCapacity);
  auto [out_tx, out_rx] = sorvik_codec::encoder::encoder_inner::new_outbound_queue();
  auto [round_tx, round_rx] = channel::bounded<int>(1);
  // The local out_tx and in_rx are given up right after this call. An outbound sender left here
  // would keep the consumer's recv open, and its join at the end would hang.
  auto aggregator = FrameAggregator::process_with_frame_aggregator(FrameAggregator(1, in_rx, out_tx));
  { auto moved = std::move(out_tx); }
  { auto moved = std::move(in_rx); }
  // Each frame leaves as its tiles and two render-marker items.
  std::thread consumer(consume, std::move(out_rx), std::move(round_tx), kFramesPerRound * (kTilesPerFrame + 2));
  std::uint32_t frame = 1;
  for (auto _ : state) {
    send_round(in_tx, frame, templates);
    (void)round_rx.recv();
  }
  // Counts the 800 tiles sent, not the 1000 items that come out, so the rate compares directly
  // with the baseline's.
  state.SetItemsProcessed(state.iterations() * kFramesPerRound * kTilesPerFrame);
  { auto closed = std::move(in_tx); }
  (void)aggregator.join();
  consumer.join();
}
BENCHMARK(BM_FrameAggregator)->UseRealTime();

class RatioToPlain : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      // Failed runs and aggregates are skipped. With repetitions under one name, the last one
      // overwrites the others.
      if (!r.error_occurred && r.run_type == Run::RT_Iteration) times_[r.run_name.str()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto plain = times_.find("BM_PlainChannels/real_time");
    const auto agg = times_.find("BM_FrameAggregator/real_time");
    // A filter or an error can leave out either case, and then there is no ratio to print.
    if (plain == times_.end() || agg == times_.end()) return;
    // The stored times are per iteration, that is per round, in the default unit of nanoseconds. A
    // round of 400,000 ns gives 400,000 / 800 = 500 ns an item.
    const double items = kFramesPerRound * kTilesPerFrame;
    std::printf("\n%u input items a round: plain channels %.0f ns an item, aggregator %.0f ns an item, %.2fx\n",
                kFramesPerRound * kTilesPerFrame, plain->second / items, agg->second / items, agg->second / plain->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  sorvik_utils::log::set_max_level(sorvik_utils::log::Level::Warn);
  benchmark::Initialize(&argc, argv);
  RatioToPlain reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
