// IoError::from_errno for EAGAIN, the error a datagram reader meets twice per datagram, beside
// the one library call it once made each time (strerror_r, which reads the message catalogue)
// in the same run.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sorvik_utils/io_error.h"

namespace {

void BM_StrerrorR(benchmark::State& state) {
  char buffer[256];
  for (auto _ : state) {
    const char* text = strerror_r(EAGAIN, buffer, sizeof buffer);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_StrerrorR);

void BM_FromErrno(benchmark::State& state) {
  for (auto _ : state) {
    auto error = sorvik_utils::io::IoError::from_errno(EAGAIN);
    benchmark::DoNotOptimize(error);
  }
}
BENCHMARK(BM_FromErrno);

}  // namespace
