// What a logging thread pays per record with the log set-up installed: an admitted record (rule
// check, console line, JSON line handed to the file writer's queue) and one its target's rule
// refuses, each beside fmt::format of the same message in the same run. The console goes to
// /dev/null and the files to a scratch folder, removed at the end.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "sorvik_utils/log.h"
#include "tessa_tracing/builder.h"

namespace {

constexpr std::string_view kAdmitted = "sorvik_net::router";
constexpr std::string_view kRefused = "sorvik_net::router::thread";

void BM_FormatOnly(benchmark::State& state) {
  std::uint64_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(fmt::format("message {} from peer {} on channel {}", ++n, "A1B2C3", 5));
}
BENCHMARK(BM_FormatOnly);

void BM_AdmittedRecord(benchmark::State& state) {
  std::uint64_t n = 0;
  for (auto _ : state) sorvik_utils::log::info(kAdmitted, "message {} from peer {} on channel {}", ++n, "A1B2C3", 5);
}
BENCHMARK(BM_AdmittedRecord);

void BM_RefusedRecord(benchmark::State& state) {
  std::uint64_t n = 0;
  for (auto _ : state) sorvik_utils::log::info(kRefused, "message {} from peer {} on channel {}", ++n, "A1B2C3", 5);
}
BENCHMARK(BM_RefusedRecord);

}  // namespace

int main(int argc, char** argv) {
  std::string scratch = (std::filesystem::temp_directory_path() / "bench_tessa_tracing.XXXXXX").string();
  if (::mkdtemp(scratch.data()) == nullptr) return 1;
  ::setenv("XDG_STATE_HOME", scratch.c_str(), 1);
  std::FILE* console = std::fopen("/dev/null", "w");
  int code = 0;
  {
    auto guard = tessa_tracing::TessaTracingBuilder()
                     .with_ansi(false)
                     .with_base_level(tessa_tracing::SorvikLoggerLevel::Info)
                     .with_target(kRefused, tessa_tracing::SorvikLoggerLevel::Warn)
                     .with_base_name("BenchTracing")
                     .with_console(console)
                     .build();
    if (!guard) {
      std::fprintf(stderr, "%s\n", guard.error().to_string().c_str());
      code = 1;
    } else {
      benchmark::Initialize(&argc, argv);
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  return code;
}
