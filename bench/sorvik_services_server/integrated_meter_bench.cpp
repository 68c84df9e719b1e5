// The meter thread streams one second of tile-sized items at a budget of 1 or 50 MiB/s into a
// sender that time-stamps every message; its CPU time (read on the thread at its end) is compared
// with an unpaced loop handing the same items to the same sender. The meter also runs on a clock
// whose sleep does nothing, so every interval is polled to its end as a pure busy wait would.
// Counters: cpu_ms_per_streamed_s, and for paced runs fullest_window_vs_share (the most bytes in
// any 1/60 s window ÷ budget/60).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sorvik_services_server/video/integrated_meter/integrated_meter.h"
#include "sorvik_utils/thread.h"

namespace {

namespace meter = sorvik_services_server::video::integrated_meter;
namespace outbound = sorvik_codec::encoder::encoder_inner::outbound;
using meter::Duration;
using meter::Instant;
using sorvik_net::runtime::SocketSendEvent;

constexpr std::size_t kTileWireSize = 1'404;  // a typical compressed tile with the message header
constexpr std::uint64_t kMiB = 1'048'576;

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Keeps the time and size of every message; never full.
class StampingSender final : public meter::DatagramSender {
 public:
  std::expected<void, meter::SendFailure> send(SocketSendEvent event, Duration) override {
    stamps_.emplace_back(std::chrono::steady_clock::now(), meter::bytes_for_event(event));
    benchmark::DoNotOptimize(event);
    return {};
  }
  // The most bytes sent in any window of that length.
  std::uint64_t fullest_window(Duration window) const {
    std::uint64_t best = 0, in_window = 0;
    std::size_t first = 0;
    for (std::size_t last = 0; last < stamps_.size(); ++last) {
      in_window += stamps_[last].second;
      while (stamps_[last].first - stamps_[first].first >= window) in_window -= stamps_[first++].second;
      best = std::max(best, in_window);
    }
    return best;
  }
  Duration span() const { return stamps_.empty() ? Duration(0) : stamps_.back().first - stamps_.front().first; }

 private:
  std::vector<std::pair<Instant, std::size_t>> stamps_;
};

class ConstantRate final : public meter::MeterRateControl {
 public:
  explicit ConstantRate(std::uint64_t rate) : rate_(rate) {}
  std::uint64_t metered_throughput(const meter::NetworkQualityLock&) override { return rate_; }

 private:
  std::uint64_t rate_;
};

// Every interval polled to its end: the sleep returns at once.
class SpinningClock final : public meter::MeterClock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(Duration) const override {}
};

sorvik_codec::tiles::compressed_tile::CompressedTile tile(std::uint32_t n) {
  std::vector<std::uint8_t> bytes(kTileWireSize - 4, 0x5A);
  bytes[1] = static_cast<std::uint8_t>(n >> 8);
  bytes[2] = static_cast<std::uint8_t>(n);
  bytes[3] = 2;
  return sorvik_codec::tiles::compressed_tile::CompressedTile(std::move(bytes));
}

// One second of the budget's worth of tiles, made before the timed part.
std::vector<sorvik_codec::tiles::compressed_tile::CompressedTile> second_of_tiles(std::uint64_t rate) {
  std::vector<sorvik_codec::tiles::compressed_tile::CompressedTile> tiles;
  for (std::uint64_t sent = 0; sent < rate; sent += kTileWireSize) tiles.push_back(tile(static_cast<std::uint32_t>(tiles.size())));
  return tiles;
}

const meter::StateTree& tree() {
  static const meter::StateTree value = [] {
    auto t = sorvik_runtime::store::GlobalState::temporary();
    return std::make_shared<const sorvik_runtime::store::GlobalState>(std::move(*t));
  }();
  return value;
}

struct Run {
  double cpu_seconds;
  Duration span;
  std::uint64_t fullest_window;
  // A window 1% shorter: each interval's share leaves as one burst at its start, so a window of
  // exactly 1/60 s that opens on one burst's last message can close just after the next burst.
  std::uint64_t fullest_shorter_window;
};

Run run_meter(std::uint64_t rate, std::shared_ptr<const meter::MeterClock> clock,
              const std::vector<sorvik_codec::tiles::compressed_tile::CompressedTile>& tiles) {
  auto sender = std::make_shared<StampingSender>();
  auto [encoder_tx, encoder_rx] = sorvik_codec::encoder::encoder_inner::new_outbound_queue();
  auto [disconnect_tx, disconnect_rx] = sorvik_utils::channel::bounded<std::monostate>(0);
  auto quality = sorvik_net::connectivity::NetworkQuality::default_network_quality_lock(
      sorvik_net::connectivity::ResolvedAdapterType::Ethernet);
  // The budget starts where the stream runs, so that every interval carries a sixtieth of it.
  std::promise<double> cpu;
  meter::MeterOptions options;
  options.clock = std::move(clock);
  options.rate_controls = [rate](meter::ResolvedAdapterType, std::optional<double>) {
    return std::make_unique<ConstantRate>(rate);
  };
  options.on_exit = [&cpu](meter::MeterExit) { cpu.set_value(thread_cpu_seconds()); };
  auto events = std::make_shared<meter::PendingEvents>();
  auto budget = std::make_shared<std::atomic<std::uint64_t>>(rate);
  auto [command_tx, command_rx] = sorvik_utils::channel::bounded<std::monostate>(0);
  auto thread = sorvik_utils::thread::spawn_named("Meter Thread", [&, encoder_rx = encoder_rx, command_rx = command_rx] {
    meter::run_thread(meter::MeterThreadInputs{sender, disconnect_rx, command_rx, encoder_rx, quality, tree(), budget,
                                               events, std::move(options)});
  });
  encoder_rx = {};
  for (const auto& t : tiles) (void)encoder_tx.send(outbound::Tile{t, 0, false});
  encoder_tx = {};
  const double seconds = cpu.get_future().get();
  (void)thread.join();
  return Run{seconds, sender->span(), sender->fullest_window(meter::kIntervalLength),
             sender->fullest_window(meter::kIntervalLength * 99 / 100)};
}

// The iteration's time is the loop thread's CPU time; the counter is its total over the streamed time.
struct CpuPerStreamedSecond {
  double cpu_seconds = 0;
  double streamed_seconds = 0;
  void add(benchmark::State& state, double cpu, double streamed) {
    state.SetIterationTime(cpu);
    cpu_seconds += cpu;
    streamed_seconds += streamed;
  }
  void report(benchmark::State& state) const {
    state.counters["cpu_ms_per_streamed_s"] = cpu_seconds * 1e3 / streamed_seconds;
  }
};

void paced(benchmark::State& state, std::shared_ptr<const meter::MeterClock> clock) {
  const std::uint64_t rate = static_cast<std::uint64_t>(state.range(0)) * kMiB;
  const auto tiles = second_of_tiles(rate);
  const double share = static_cast<double>(rate / 60);
  CpuPerStreamedSecond cpu;
  double worst = 0, worst_shorter = 0;
  for (auto _ : state) {
    const Run run = run_meter(rate, clock, tiles);
    cpu.add(state, run.cpu_seconds, std::chrono::duration<double>(run.span).count());
    worst = std::max(worst, static_cast<double>(run.fullest_window) / share);
    worst_shorter = std::max(worst_shorter, static_cast<double>(run.fullest_shorter_window) / share);
  }
  cpu.report(state);
  state.counters["fullest_window_vs_share"] = worst;
  state.counters["shorter_window_vs_share"] = worst_shorter;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tiles.size() * kTileWireSize));
}

void BM_MeterSleepThenPoll(benchmark::State& state) { paced(state, meter::system_meter_clock()); }
void BM_MeterPollOnly(benchmark::State& state) { paced(state, std::make_shared<SpinningClock>()); }

// The same items through the same queue and sender with no pacing: what handing them over costs.
void BM_UnpacedLoop(benchmark::State& state) {
  const std::uint64_t rate = static_cast<std::uint64_t>(state.range(0)) * kMiB;
  const auto tiles = second_of_tiles(rate);
  CpuPerStreamedSecond cpu;
  for (auto _ : state) {
    auto sender = std::make_shared<StampingSender>();
    auto [encoder_tx, encoder_rx] = sorvik_codec::encoder::encoder_inner::new_outbound_queue();
    std::promise<double> loop_cpu;
    std::thread loop([&, rx = encoder_rx] {
      while (auto message = meter::receive_next_encoder_msg(rx)) (void)sender->send(std::move(*message), meter::kSendTimeout);
      loop_cpu.set_value(thread_cpu_seconds());
    });
    encoder_rx = {};
    for (const auto& t : tiles) (void)encoder_tx.send(outbound::Tile{t, 0, false});
    encoder_tx = {};
    const double seconds = loop_cpu.get_future().get();
    loop.join();
    // Per second of the paced stream it stands beside: the same items.
    cpu.add(state, seconds, 1.0);
  }
  cpu.report(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tiles.size() * kTileWireSize));
}

BENCHMARK(BM_UnpacedLoop)->Arg(1)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MeterSleepThenPoll)->Arg(1)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MeterPollOnly)->Arg(1)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
