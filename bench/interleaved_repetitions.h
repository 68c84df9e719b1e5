// Command lines for benchmarks whose cases are compared with each other: unless the caller gives
// --benchmark_repetitions, each case runs `repetitions` times with the repetitions of all cases in
// random order, so a slow spell of a shared machine falls on every case alike; reporters then take
// the median. `run_interleaved` is a benchmark program's whole run on such a command line.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

class InterleavedRepetitions {
 public:
  InterleavedRepetitions(int argc, char** argv, int repetitions) {
    bool given = false;
    for (int i = 0; i < argc; ++i) {
      args_.emplace_back(argv[i]);
      if (std::string_view(argv[i]).starts_with("--benchmark_repetitions")) given = true;
    }
    if (!given) {
      args_.push_back("--benchmark_repetitions=" + std::to_string(repetitions));
      args_.emplace_back("--benchmark_enable_random_interleaving=true");
    }
    for (auto& a : args_) pointers_.push_back(a.data());
    pointers_.push_back(nullptr);
    argc_ = static_cast<int>(args_.size());
  }
  int& argc() { return argc_; }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<char*> pointers_;
  int argc_ = 0;
};

// Runs the registered benchmarks, shown by `reporter` (nullptr: the console's). An argument that
// Google Benchmark does not know ends the program with 1, before anything runs.
inline int run_interleaved(int argc, char** argv, int repetitions, benchmark::BenchmarkReporter* reporter = nullptr) {
  InterleavedRepetitions args(argc, argv, repetitions);
  benchmark::Initialize(&args.argc(), args.argv());
  if (benchmark::ReportUnrecognizedArguments(args.argc(), args.argv())) return 1;
  if (reporter != nullptr) {
    benchmark::RunSpecifiedBenchmarks(reporter);
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}
