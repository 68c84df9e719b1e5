// A console reporter that records every result's time per iteration (one repetition's, or with
// --benchmark_repetitions the median) and after the run prints each as a multiple of a baseline
// measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter(std::string baseline, std::string heading) : baseline_(std::move(baseline)), heading_(std::move(heading)) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      if (r.run_type == Run::RT_Iteration && r.repetitions <= 1) times_[r.run_name.str()] = r.GetAdjustedRealTime();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") times_[r.run_name.str()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto base = times_.find(baseline_);
    if (base == times_.end() || base->second <= 0) return;
    std::printf("\n%s, as a multiple of %s (%.1f ns):\n", heading_.c_str(), baseline_.c_str(), base->second);
    for (const auto& [name, t] : times_) std::printf("  %-40s %8.2f\n", name.c_str(), t / base->second);
  }

 protected:
  const std::map<std::string, double>& times() const { return times_; }

 private:
  std::string baseline_, heading_;
  std::map<std::string, double> times_;
};
