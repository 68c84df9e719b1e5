// Opening the main tree from a populated store file: read, parse, read-back test, version gate,
// the walk of stored defaults and the reset that fills the rest, all from the file each time;
// beside a baseline that only reads the same file with read(2) and parses it into a tree.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_utils/json/reader.h"

namespace {

using sorvik_runtime::store::GlobalState;

// A store file of range(0) saved network rates beside the defaults, in a fresh folder.
std::filesystem::path populated_file(const std::string& folder, std::int64_t networks) {
  const auto path = std::filesystem::path(folder) / "Bench.Server.state_sync.json";
  auto root = sorvik_statesync_utils::load_from_location<GlobalState>(path);
  // A user's store also holds a saved rate per network it has been on.
  for (std::int64_t i = 0; i < networks; ++i) {
    (void)root->video.rate_control_storage.set_rate_for_name("network-" + std::to_string(i), 716800);
  }
  (void)root->store.force_flush();
  return path;
}

std::string make_folder() {
  std::string folder = (std::filesystem::temp_directory_path() / "global_state_bench.XXXXXX").string();
  ::mkdtemp(folder.data());
  return folder;
}

void BM_OpenPopulatedGlobalStateFromFile(benchmark::State& state) {
  const std::string folder = make_folder();
  const auto path = populated_file(folder, state.range(0));
  const auto bytes = std::filesystem::file_size(path);
  for (auto _ : state) {
    auto root = sorvik_statesync_utils::load_from_location<GlobalState>(path);
    benchmark::DoNotOptimize(root);
  }
  state.counters["file_bytes"] = static_cast<double>(bytes);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_OpenPopulatedGlobalStateFromFile)->Arg(0)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_OpenPopulatedGlobalStateFromFileBaseline_ReadParse(benchmark::State& state) {
  const std::string folder = make_folder();
  const auto path = populated_file(folder, state.range(0));
  std::string text;
  for (auto _ : state) {
    text.resize(std::filesystem::file_size(path));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool whole = fd >= 0 && ::read(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ::close(fd);
    auto tree = sorvik_utils::json::reader::parse(text);
    if (!whole || !tree) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(tree);
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_OpenPopulatedGlobalStateFromFileBaseline_ReadParse)->Arg(0)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
