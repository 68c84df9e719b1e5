// One meter wait (five to an interval, as the meter's quarter slices and interval end make them)
// on a fresh thread: wait_until on the system meter clock against the same sleep-then-poll wait
// with the former 1 ms poll window at the default timer slack, and a bare clock_nanosleep to the
// end (no polling) as the baseline, in the same run. Time is the waiting thread's CPU time per
// wait; counters give how late the waits returned (p50, p99, max) and how many returned early.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "interleaved_repetitions.h"
#include "sorvik_services_server/video/integrated_meter/meter_clock.h"

namespace {

namespace meter = sorvik_services_server::video::integrated_meter;
using meter::Duration;
using meter::Instant;

constexpr int kWaits = 150;  // half a second of waits
constexpr Duration kSpacing = meter::kIntervalLength / 5;
constexpr Duration kFormerPollWindow{1'000'000};

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void former_wait(Instant end) {
  for (;;) {
    const Instant now = std::chrono::steady_clock::now();
    if (now >= end) return;
    if (end - now > kFormerPollWindow) std::this_thread::sleep_for(end - now - kFormerPollWindow);
  }
}

void current_wait(Instant end) { meter::wait_until(*meter::system_meter_clock(), end); }

void bare_sleep(Instant end) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(end.time_since_epoch()).count();
  const timespec at{static_cast<time_t>(since_epoch / 1'000'000'000), static_cast<long>(since_epoch % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
  }
}

struct Result {
  double cpu_seconds = 0;
  std::vector<double> late_us;
  int early = 0;
};

template <typename Wait>
Result run_waits(Wait wait) {
  Result result;
  // A fresh thread, so that a timer slack one way sets does not carry into another's run.
  std::thread([&] {
    Instant end = std::chrono::steady_clock::now() + kSpacing;
    const double cpu0 = thread_cpu_seconds();
    for (int i = 0; i < kWaits; ++i, end += kSpacing) {
      wait(end);
      const Instant back = std::chrono::steady_clock::now();
      if (back < end) ++result.early;
      result.late_us.push_back(std::chrono::duration<double, std::micro>(back - end).count());
    }
    result.cpu_seconds = thread_cpu_seconds() - cpu0;
  }).join();
  return result;
}

template <typename Wait>
void waits(benchmark::State& state, Wait wait) {
  std::vector<double> late;
  int early = 0;
  for (auto _ : state) {
    Result r = run_waits(wait);
    state.SetIterationTime(r.cpu_seconds / kWaits);
    late.insert(late.end(), r.late_us.begin(), r.late_us.end());
    early += r.early;
  }
  std::sort(late.begin(), late.end());
  const auto at = [&](double q) { return late[static_cast<std::size_t>(q * static_cast<double>(late.size() - 1))]; };
  state.counters["late_us_p50"] = at(0.5);
  state.counters["late_us_p99"] = at(0.99);
  state.counters["late_us_max"] = late.back();
  state.counters["early"] = early;
}

void BM_BareSleepToTheEnd(benchmark::State& state) { waits(state, bare_sleep); }
void BM_FormerWait1msWindow(benchmark::State& state) { waits(state, former_wait); }
void BM_WaitUntil(benchmark::State& state) { waits(state, current_wait); }

BENCHMARK(BM_BareSleepToTheEnd)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(4);
BENCHMARK(BM_FormerWait1msWindow)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(4);
BENCHMARK(BM_WaitUntil)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(4);

}  // namespace

int main(int argc, char** argv) {
  return run_interleaved(argc, argv, 5);
}
