// The host's event thread while nothing happens: it waits in a scripted manager whose timed
// receive answers "no event" once its wait is out. "HostIdle" is the processor time the process
// spends in 100 ms of wall time so; "BareSleeps" is the baseline, the loop it replaced: a plain
// thread sleeping 500 µs at a time (the poll interval of the host's first form) for the same
// 100 ms. The ratio HostIdle / BareSleeps is what idling costs now against the polling loop.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "connectivity_fakes.h"
#include "framework/Networking/Connectivity/qx_host.h"
#include "interleaved_repetitions.h"
#include "platform/dispatch/manual_main_queue.h"
#include "qx_host_fakes.h"

namespace {

using namespace framework::networking::connectivity;

constexpr auto kWindow = std::chrono::milliseconds(100);

double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void HostIdle(benchmark::State& state) {
  // The stopped event thread hands the host to the main queue, drained here.
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  platform::dispatch::install_main_queue(queue);
  connectivity_fakes::FakeEngine engine;
  qx_host_fakes::ScriptedManager manager(engine);
  auto host = QXHost::initWithRole(1, manager.functions());
  host->start();
  if (!manager.waitIdle()) state.SkipWithError("the host never came to wait");
  for (auto _ : state) {
    const double cpu = process_cpu_seconds();
    std::this_thread::sleep_for(kWindow);
    state.SetIterationTime(process_cpu_seconds() - cpu);
  }
  host->disconnect();
  const std::weak_ptr<QXHost> gone = host;
  host.reset();
  while (!gone.expired()) {
    queue->drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  platform::dispatch::install_main_queue(nullptr);
}

void BareSleeps(benchmark::State& state) {
  std::atomic<bool> stop{false};
  std::thread sleeper([&] {
    while (!stop) std::this_thread::sleep_for(std::chrono::microseconds(500));
  });
  for (auto _ : state) {
    const double cpu = process_cpu_seconds();
    std::this_thread::sleep_for(kWindow);
    state.SetIterationTime(process_cpu_seconds() - cpu);
  }
  stop = true;
  sleeper.join();
}

BENCHMARK(HostIdle)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(10);
BENCHMARK(BareSleeps)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  return run_interleaved(argc, argv, 5);
}
