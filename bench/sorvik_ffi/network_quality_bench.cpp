// Reading a link-quality snapshot through the C export and releasing it, beside taking the
// record's read lock and copying its values into a newly allocated snapshot directly, in one run.
#include <benchmark/benchmark.h>

#include "sorvik/network_quality.h"
#include "sorvik_ffi/server/network_quality.h"

namespace {

using sorvik_net::connectivity::NetworkQuality;
using sorvik_net::connectivity::ResolvedAdapterType;

void BM_ExportGetAndFree(benchmark::State& state) {
  sorvik_network_quality_lock_t handle{NetworkQuality::default_network_quality_lock(ResolvedAdapterType::WiFi)};
  for (auto _ : state) {
    sorvik_network_quality_t* out = nullptr;
    SorvikResult result = sorvik_session_get_network_quality(&handle, &out);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(out);
    sorvik_session_network_quality_free(out);
  }
}
BENCHMARK(BM_ExportGetAndFree);

void BM_DirectReadLockAndCopy(benchmark::State& state) {
  auto record = NetworkQuality::default_network_quality_lock(ResolvedAdapterType::WiFi);
  for (auto _ : state) {
    sorvik_network_quality_t* out = nullptr;
    {
      auto guard = record->read();
      out = new sorvik_network_quality_t{guard->rtt * 1000.0,       guard->last_rtt * 1000.0,
                                         guard->signal_rtt * 1000.0, guard->throughput_avg,
                                         guard->last_throughput,     SorvikSessionConnectionTypeNet4};
    }
    benchmark::DoNotOptimize(out);
    delete out;
  }
}
BENCHMARK(BM_DirectReadLockAndCopy);

}  // namespace
