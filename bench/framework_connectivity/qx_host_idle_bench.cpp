// The host's event thread while nothing happens: it polls a scripted manager that answers "no
// event" and sleeps 500 µs between polls. "HostIdle" is the processor time the process spends per
// 200 polls; "BareSleeps" is the baseline: a plain thread doing 200 sleeps of 500 µs. Both run for
// the same 100 ms of wall time per iteration and are scaled to 200 passes, so the ratio
// HostIdle / BareSleeps is what a pass costs beyond its sleep.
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

constexpr double kPasses = 200;
constexpr auto kWindow = std::chrono::milliseconds(100);

double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int idle_polls(qx_host_fakes::ScriptedManager& manager) {
  std::scoped_lock guard(manager.lock);
  return manager.idlePolls;
}

void HostIdle(benchmark::State& state) {
  // The stopped event thread hands the host to the main queue, drained here.
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  platform::dispatch::install_main_queue(queue);
  connectivity_fakes::FakeEngine engine;
  qx_host_fakes::ScriptedManager manager(engine);
  auto host = QXHost::initWithRole(1, manager.functions());
  host->start();
  for (auto _ : state) {
    const int polls = idle_polls(manager);
    const double cpu = process_cpu_seconds();
    std::this_thread::sleep_for(kWindow);
    const double spent = process_cpu_seconds() - cpu;
    state.SetIterationTime(spent * kPasses / std::max(1, idle_polls(manager) - polls));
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
  std::atomic<int> sleeps{0};
  std::thread sleeper([&] {
    while (!stop) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      sleeps.fetch_add(1, std::memory_order_relaxed);
    }
  });
  for (auto _ : state) {
    const int before = sleeps;
    const double cpu = process_cpu_seconds();
    std::this_thread::sleep_for(kWindow);
    const double spent = process_cpu_seconds() - cpu;
    state.SetIterationTime(spent * kPasses / std::max(1, sleeps - before));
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
