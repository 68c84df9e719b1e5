// Opening the main tree from a populated store file: read, parse, read-back test, version gate,
// the walk of stored defaults and the reset that fills the rest, all from the file each time.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "sorvik_runtime/sorvik_runtime/store/global_state.h"

namespace {

using sorvik_runtime::store::GlobalState;

void BM_OpenPopulatedGlobalStateFromFile(benchmark::State& state) {
  std::string folder = (std::filesystem::temp_directory_path() / "global_state_bench.XXXXXX").string();
  ::mkdtemp(folder.data());
  const auto path = std::filesystem::path(folder) / "Bench.Server.state_sync.json";
  {
    auto root = sorvik_statesync_utils::load_from_location<GlobalState>(path);
    // A user's store also holds a saved rate per network it has been on.
    for (int i = 0; i < state.range(0); ++i) {
      (void)root->video.rate_control_storage.set_rate_for_name("network-" + std::to_string(i), 716800);
    }
    (void)root->store.force_flush();
  }
  const auto bytes = std::filesystem::file_size(path);
  for (auto _ : state) {
    auto root = sorvik_statesync_utils::load_from_location<GlobalState>(path);
    benchmark::DoNotOptimize(root);
  }
  state.counters["file_bytes"] = static_cast<double>(bytes);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_OpenPopulatedGlobalStateFromFile)->Arg(0)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
