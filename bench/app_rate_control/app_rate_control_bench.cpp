/*
 * Measures what a rate decision and a metered send cost, each set against a barer baseline. The
 * decision benchmarks drive a rate control through an injected clock, so no real time has to pass
 * between decisions. The send benchmarks share a pump that stands on both sides of the meter,
 * supplying messages as its delegate and counting them as its channel. A mutex and one condition
 * variable hand each batch from the benchmark thread to the meter's side and back.
 */
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "app/libs/Codec/qx_meter.h"
#include "interleaved_repetitions.h"
#include "sorvik/rate_state_machine.h"

namespace {

using app::codec::QXMeter;
using app::codec::rate_control::QXRateControl;
using app::codec::rate_control::QXRateControlEnvironment;
using framework::networking::data::QXWriteData;

void quietLog(app::codec::rate_control::QXLogLevel, std::string_view, int, const std::string&) {}

// Baseline: the two exported calls a Kalman decision makes.
void BM_MachinePair(benchmark::State& state) {
  QXRateStateMachineRef* machine = QXRateStateMachineCreate(1000.0 / 180, 1'024'000, 15 * 1024, 0.0035, 0);
  QXRateStateMachineStart(machine);
  SorvikStateInfo info{};
  std::uint64_t sequence = 0;
  for (auto _ : state) {
    // The sequence number rises with each update, so no measurement repeats an earlier one.
    QXRateStateMachineUpdateMeasurement(machine, sequence++, 2e6, 0.005);
    QXRateStateMachineGetState(machine, &info);
    benchmark::DoNotOptimize(info);
  }
  QXRateStateMachineFree(machine);
}

// Every call decides: the injected clock moves one decision interval per call.
void decisions(benchmark::State& state, std::int32_t mode, double step) {
  // Shared by the clock lambda and the loop: advancing it here is what the rate control reads as
  // elapsed time.
  auto now = std::make_shared<double>(0);
  QXRateControlEnvironment env;
  env.clock = [now] { return *now; };
  env.log = quietLog;
  auto control = QXRateControl::create(env);
  control->setMaxThroughput(104'857'600);
  control->setRateControlMode(mode);
  double rtt = 0.005;
  for (auto _ : state) {
    *now += step;
    // A sawtooth: the value climbs from 0.005 by 0.0001 a call and falls back once past 0.02,
    // after roughly 150 calls, so the decisions do not all see one constant input.
    rtt = rtt > 0.02 ? 0.005 : rtt + 0.0001;
    benchmark::DoNotOptimize(control->controlDecision(rtt, rtt, 2e6, 2e6));
  }
}
void BM_KalmanDecision(benchmark::State& state) { decisions(state, 0, 1.0 / 180); }
void BM_RegressionDecision(benchmark::State& state) { decisions(state, 1, 0.1); }

constexpr std::int64_t kMegabyte = 1'000'000;

// Hands out one megabyte of ready messages per batch and counts what the meter sends.
struct Pump final : app::codec::QXMeterDelegate, app::codec::QXMeterChannel {
  explicit Pump(std::uint64_t size) {
    // Rounds up to whole messages: size 1200 gives 834 of them (1,000,800 bytes), size 60,000
    // gives 17. The size must be above zero or the loop would not end.
    for (std::int64_t sent = 0; sent < kMegabyte; sent += static_cast<std::int64_t>(size)) {
      messages.push_back(QXWriteData::writeDataWithLength(size));
    }
  }
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::shared_ptr<QXWriteData>> messages;
  std::size_t next = 0, sent = 0;
  bool batch = false, stopping = false;

  std::shared_ptr<QXWriteData> outputDataForMeter(QXMeter&) override {
    std::unique_lock guard(lock);
    // Blocks between batches, and also after the last message is handed out but not yet sent.
    // Stopping wins over messages that are left, and null is then returned.
    changed.wait(guard, [this] { return stopping || (batch && next < messages.size()); });
    return stopping ? nullptr : messages[next++];
  }
  void meterDidUpdateBytesPerSecond(QXMeter&, std::int64_t) override {}
  void meterWillStop(QXMeter&) override {
    const std::lock_guard guard(lock);
    stopping = true;
    // Wakes a caller waiting for data, which would otherwise sleep on with no batch coming.
    changed.notify_all();
  }
  bool dgramSendMessage(const QXWriteData& message, std::uint8_t, std::uint32_t, platform::foundation::QXError*) override {
    benchmark::DoNotOptimize(message.length());
    const std::lock_guard guard(lock);
    // The batch ends at the last send, not when the last message is handed out, so runBatch covers
    // the whole path.
    if (++sent == messages.size()) {
      batch = false;
      changed.notify_all();
    }
    return true;
  }
  framework::networking::connectivity::QXNetworkQuality networkQuality() override { return {}; }
  std::string name() const override { return "Video"; }
  void runBatch() {
    // Both counters are reset under the same lock that raises the flag, so the waiting side cannot
    // see a new batch with old positions.
    std::unique_lock guard(lock);
    next = 0;
    sent = 0;
    batch = true;
    changed.notify_all();
    changed.wait(guard, [this] { return !batch; });
  }
};

// The meter with pacing off (a rate control without algorithm answers 0), so only its own work counts.
void BM_MeterPerMegabyte(benchmark::State& state) {
  auto pump = std::make_shared<Pump>(static_cast<std::uint64_t>(state.range(0)));
  QXRateControlEnvironment rateEnv;
  rateEnv.log = quietLog;
  app::codec::QXMeterEnvironment env;
  env.log = quietLog;
  env.sleep = [](std::chrono::microseconds) {};
  QXMeter meter(pump, QXRateControl::create(rateEnv), env);
  meter.setDelegate(pump);
  meter.start();
  for (auto _ : state) pump->runBatch();
  meter.stop();
  state.SetBytesProcessed(state.iterations() * kMegabyte);
}

// Baseline: the same sends in a bare loop on one thread.
void BM_BareSendPerMegabyte(benchmark::State& state) {
  Pump pump(static_cast<std::uint64_t>(state.range(0)));
  platform::foundation::QXError error;
  for (auto _ : state) {
    for (const auto& message : pump.messages) pump.dgramSendMessage(*message, 0, 0, &error);
  }
  state.SetBytesProcessed(state.iterations() * kMegabyte);
}

BENCHMARK(BM_MachinePair);
BENCHMARK(BM_KalmanDecision);
BENCHMARK(BM_RegressionDecision);
// The sends run on another thread while this one sleeps in runBatch, so wall time is the measure
// that includes them.
BENCHMARK(BM_MeterPerMegabyte)->Arg(1200)->Arg(60'000)->UseRealTime();
BENCHMARK(BM_BareSendPerMegabyte)->Arg(1200)->Arg(60'000)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return run_interleaved(argc, argv, 5);
}
