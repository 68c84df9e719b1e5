// Per-task overhead of the scoped pool: 510 small tasks (a checksum over one 256-byte row each,
// about what the codec hands a worker per tile step) pushed into one scope, against the same work
// in a plain loop and against plain std::threads started and joined for the same split.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "scoped_thread_pool/pool.h"

namespace {

constexpr std::size_t kTasks = 510;
constexpr std::size_t kRowBytes = 256;

struct Work {
  std::vector<std::uint8_t> rows = std::vector<std::uint8_t>(kTasks * kRowBytes);
  std::vector<std::uint32_t> sums = std::vector<std::uint32_t>(kTasks);
  Work() {
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint8_t>(i * 31 + 7);
  }
  void run(std::size_t task) {
    std::uint32_t a = 1, b = 0;
    const std::uint8_t* row = rows.data() + task * kRowBytes;
    for (std::size_t i = 0; i < kRowBytes; ++i) {
      a = (a + row[i]) % 65521;
      b = (b + a) % 65521;
    }
    sums[task] = (b << 16) | a;
  }
};

void BM_PlainLoop(benchmark::State& state) {
  Work work;
  for (auto _ : state) {
    for (std::size_t t = 0; t < kTasks; ++t) work.run(t);
    benchmark::DoNotOptimize(work.sums.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PlainLoop);

void BM_PoolScope(benchmark::State& state) {
  Work work;
  auto pool = scoped_thread_pool::Pool::with_thread_config(static_cast<std::size_t>(state.range(0)),
                                                           scoped_thread_pool::ThreadConfig{}.with_prefix("bench pool"));
  for (auto _ : state) {
    pool.scoped([&](scoped_thread_pool::Scope& scope) {
      for (std::size_t t = 0; t < kTasks; ++t) scope.push_task([&work, t] { work.run(t); });
    });
    benchmark::DoNotOptimize(work.sums.data());
  }
  pool.shutdown();
}
BENCHMARK(BM_PoolScope)->Arg(1)->Arg(2)->Arg(4)->Arg(6)->UseRealTime();

// The plain way without a pool: N threads each take every N-th task and are joined.
void BM_ThreadsJoined(benchmark::State& state) {
  Work work;
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    std::vector<std::thread> threads;
    threads.reserve(n);
    for (std::size_t w = 0; w < n; ++w) {
      threads.emplace_back([&work, w, n] {
        for (std::size_t t = w; t < kTasks; t += n) work.run(t);
      });
    }
    for (auto& t : threads) t.join();
    benchmark::DoNotOptimize(work.sums.data());
  }
}
BENCHMARK(BM_ThreadsJoined)->Arg(1)->Arg(2)->Arg(4)->Arg(6)->UseRealTime();

// Prints each round's cost per task, and the difference from the plain loop per task.
class PerTaskReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      times_[r.run_name.str()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto base = times_.find("BM_PlainLoop");
    if (base == times_.end()) return;
    const double plain = base->second / kTasks;
    std::printf("\nPer task (%zu tasks a round); plain loop %.1f ns a task:\n", kTasks, plain);
    for (const auto& [name, t] : times_) {
      std::printf("  %-28s %9.1f ns a task, %+9.1f ns beside the plain loop, %6.2fx\n", name.c_str(), t / kTasks,
                  t / kTasks - plain, t / base->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  PerTaskReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
