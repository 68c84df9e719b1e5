// What one decision pass costs next to the filter work inside it (predict and update alone), and
// what the exported C functions add to updateMeasurement + getState on a running machine.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "sorvik/rate_state_machine.h"
#include "sorvik_rate_control/rate_state_machine/decision_run.h"
#include "sorvik_rate_control/rate_state_machine/kalman_filter.h"
#include "sorvik_rate_control/rate_state_machine/sorvik_state_machine.h"

namespace {

using namespace sorvik_rate_control::rate_state_machine;

// The Wi-Fi parameters.
constexpr double kInterval = 5, kInitial = 1'024'000, kThroughputThreshold = 15'360, kLatencyThreshold = 0.0035,
                 kCeiling = 12'500'000;

// A link that wobbles, so that the decisions vary as on a real one.
double throughputAt(std::uint64_t s) { return 900'000 + static_cast<double>(s % 11) * 40'000; }
double latencyAt(std::uint64_t s) { return 0.002 + static_cast<double>(s % 7) * 2e-4; }

void BM_KalmanPredictUpdate(benchmark::State& state) {
  KalmanFilter filter(kInitial, kInterval / 1000);
  filter.updateMeasurementNoise(0.01, 0.01, 0.1, 0.1);
  const std::array<double, 4> control{};
  std::array<double, 4> z{};
  double prior = 0;
  std::uint64_t s = 1;
  for (auto _ : state) {
    const double t = throughputAt(s), l = latencyAt(s);
    z = {t, t - prior, l, l};
    prior = t;
    filter.predict(control);
    filter.update(z);
    ++s;
  }
  benchmark::DoNotOptimize(filter.stateEstimate());
}
BENCHMARK(BM_KalmanPredictUpdate);

// A pass with a new measurement each time, on the steady clock, no thread.
void BM_DecisionPassWithNewMeasurement(benchmark::State& state) {
  Options options;
  options.spawnLoop = [](std::function<void()>) { return sorvik_utils::thread::JoinHandle<void>(); };
  SorvikStateMachine machine(kInterval, kInitial, kThroughputThreshold, kLatencyThreshold, kCeiling,
                             std::move(options));
  machine.start();
  DecisionRun run(machine);
  std::uint64_t s = 1;
  for (auto _ : state) {
    machine.updateMeasurement(s, throughputAt(s), latencyAt(s));
    benchmark::DoNotOptimize(run.pass());
    ++s;
  }
}
BENCHMARK(BM_DecisionPassWithNewMeasurement);

// Both on a started machine whose thread passes every 5 ms, as the framework's meter sees it.
void BM_MemberUpdateAndGetState(benchmark::State& state) {
  SorvikStateMachine machine(kInterval, kInitial, kThroughputThreshold, kLatencyThreshold, kCeiling);
  machine.start();
  SorvikStateInfo info{};
  std::uint64_t s = 1;
  for (auto _ : state) {
    machine.updateMeasurement(s, throughputAt(s), latencyAt(s));
    machine.getState(&info);
    benchmark::DoNotOptimize(info);
    ++s;
  }
}
BENCHMARK(BM_MemberUpdateAndGetState);

void BM_CUpdateAndGetState(benchmark::State& state) {
  QXRateStateMachineRef* machine =
      QXRateStateMachineCreate(kInterval, kInitial, kThroughputThreshold, kLatencyThreshold, kCeiling);
  QXRateStateMachineStart(machine);
  SorvikStateInfo info{};
  std::uint64_t s = 1;
  for (auto _ : state) {
    QXRateStateMachineUpdateMeasurement(machine, s, throughputAt(s), latencyAt(s));
    QXRateStateMachineGetState(machine, &info);
    benchmark::DoNotOptimize(info);
    ++s;
  }
  QXRateStateMachineFree(machine);
}
BENCHMARK(BM_CUpdateAndGetState);

}  // namespace
