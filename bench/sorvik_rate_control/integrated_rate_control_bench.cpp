// What one due metered_throughput call costs the meter (the record's read lock, the exchange with
// the machine through the exported functions, the seven gauges) beside one decision pass of the
// machine alone, the work the decision thread does every 5 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "sorvik_net/connectivity/network_quality.h"
#include "sorvik_net/metrics.h"
#include "sorvik_rate_control/integrated/integrated.h"
#include "sorvik_rate_control/integrated/stepped.h"
#include "sorvik_rate_control/rate_state_machine/decision_run.h"
#include "sorvik_rate_control/rate_state_machine/sorvik_state_machine.h"
#include "sorvik_utils/log.h"

namespace {

using namespace sorvik_rate_control;
using sorvik_net::connectivity::NetworkQuality;
using sorvik_net::connectivity::ResolvedAdapterType;

double throughputAt(std::uint64_t s) { return 900'000 + static_cast<double>(s % 11) * 40'000; }
double latencyAt(std::uint64_t s) { return 0.002 + static_cast<double>(s % 7) * 2e-4; }

// The baseline: a pass with a new measurement each time (the Wi-Fi parameters), no thread.
void BM_MachinePassAlone(benchmark::State& state) {
  rate_state_machine::Options options;
  options.spawnLoop = [](std::function<void()>) { return sorvik_utils::thread::JoinHandle<void>(); };
  rate_state_machine::SorvikStateMachine machine(5, 1'024'000, 15'360, 0.0035, 12'500'000, std::move(options));
  machine.start();
  rate_state_machine::DecisionRun run(machine);
  std::uint64_t s = 1;
  for (auto _ : state) {
    machine.updateMeasurement(s, throughputAt(s), latencyAt(s));
    benchmark::DoNotOptimize(run.pass());
    ++s;
  }
}
BENCHMARK(BM_MachinePassAlone);

class DiscardingRecorder : public sorvik_net::metrics::GaugeRecorder {
 public:
  void set_gauge(std::string_view, double value) override { benchmark::DoNotOptimize(value); }
};

// Every call is due: the simulated clock moves 1/60 s between calls. Against a threaded machine
// (its thread passes every 5 ms beside the calls, as in the meter), with or without a recorder.
void BM_DueMeteredThroughput(benchmark::State& state) {
  const bool with_recorder = state.range(0) != 0;
  if (with_recorder) sorvik_net::metrics::install_recorder(std::make_shared<DiscardingRecorder>());
  std::int64_t now_ns = 0;
  integrated::RateControlOptions options;
  options.wifi = [] { return std::optional<integrated::WifiInterface>{}; };
  options.clock = [&] { return integrated::Instant(std::chrono::nanoseconds(now_ns)); };
  integrated::IntegratedRateControl control(ResolvedAdapterType::WiFi, std::nullopt, std::move(options));
  auto quality = NetworkQuality::default_network_quality_lock(ResolvedAdapterType::WiFi);
  std::uint64_t s = 1;
  for (auto _ : state) {
    now_ns += 16'666'667;
    {
      auto q = quality->write();
      q->last_throughput = throughputAt(s);
      q->last_rtt = latencyAt(s);
    }
    benchmark::DoNotOptimize(control.metered_throughput(quality));
    ++s;
  }
  if (with_recorder) sorvik_net::metrics::install_recorder(nullptr);
}
BENCHMARK(BM_DueMeteredThroughput)->ArgName("recorder")->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
  sorvik_utils::log::set_max_level(sorvik_utils::log::Level::Warn);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
