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

void BM_SorvikLogAdmitted(benchmark::State& state) {
  for (auto _ : state) sorvik_log(3, kFile, 120, kTarget, kMessage);
}
BENCHMARK(BM_SorvikLogAdmitted);

void BM_FacadeAdmitted(benchmark::State& state) {
  for (auto _ : state) log::write_foreign(log::Level::Info, kTarget, "CanvasView.m", 120u, kMessage);
}
BENCHMARK(BM_FacadeAdmitted);

void BM_SorvikLogFiltered(benchmark::State& state) {
  for (auto _ : state) sorvik_log(4, kFile, 120, kTarget, kMessage);
}
BENCHMARK(BM_SorvikLogFiltered);

void BM_FacadeFiltered(benchmark::State& state) {
  for (auto _ : state) log::write_foreign(log::Level::Debug, kTarget, "CanvasView.m", 120u, kMessage);
}
BENCHMARK(BM_FacadeFiltered);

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
