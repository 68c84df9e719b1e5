// What an application thread pays per line through sorvik_log with the engine's log started: one
// record its target's rule admits and one it refuses, each beside the engine facade's own call for
// the same record (level, target, file, line, message) in the same run. The console goes to
// /dev/null and the files to a scratch folder, removed at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include <fcntl.h>

#include "sorvik/logger.h"
#include "sorvik_utils/log.h"

namespace {

namespace log = sorvik_utils::log;

constexpr const char* kTarget = "UI";
constexpr const char* kFile = "/src/app/Views/CanvasView.m";
constexpr const char* kMessage = "selectedFrame: {{0, 0}, {1920, 1200}} on display 2";

// Level 3 is admitted by the started log's Info base, 4 (Debug) refused by it.
void BM_SorvikLog(benchmark::State& state, int level) {
  for (auto _ : state) sorvik_log(level, kFile, 120, kTarget, kMessage);
}
BENCHMARK_CAPTURE(BM_SorvikLog, Admitted, 3);
BENCHMARK_CAPTURE(BM_SorvikLog, Filtered, 4);

void BM_Facade(benchmark::State& state, log::Level level) {
  for (auto _ : state) log::write_foreign(level, kTarget, "CanvasView.m", 120u, kMessage);
}
BENCHMARK_CAPTURE(BM_Facade, Admitted, log::Level::Info);
BENCHMARK_CAPTURE(BM_Facade, Filtered, log::Level::Debug);

}  // namespace

int main(int argc, char** argv) {
  std::string scratch = (std::filesystem::temp_directory_path() / "bench_sorvik_logger.XXXXXX").string();
  if (::mkdtemp(scratch.data()) == nullptr) return 1;
  ::setenv("XDG_STATE_HOME", scratch.c_str(), 1);
  ::setenv("NO_COLOR", "1", 1);
  sorvik_logger_t* logger = nullptr;
  int code = 0;
  SorvikResult result = sorvik_logger_init("com.tessa-hq.TessaronDrennor", 3, &logger);
  // The engine's console lines go to stdout, so stdout goes to /dev/null and the report to stderr.
  std::fflush(stdout);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDOUT_FILENO);
  if (result.code == 0) result = sorvik_logger_start(logger);
  if (result.code != 0) {
    std::fprintf(stderr, "logger set-up failed: %d %s\n", result.code, result.msg ? result.msg : "");
    sorvik_string_free(result.msg);
    code = 1;
  } else {
    benchmark::Initialize(&argc, argv);
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
  }
  sorvik_logger_free(logger);
  ::close(null);
  std::filesystem::remove_all(scratch);
  return code;
}
