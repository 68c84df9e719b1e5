// Opening a state root whose defaults are unchanged (the walk's steady cost), and the checked
// write and typed read of the C interface; each beside a baseline of the same lookups, stores and
// number texts done with std::unordered_map and std::from_chars (*Baseline_*).
#include <benchmark/benchmark.h>

#include <charconv>
#include <string>
#include <unordered_map>
#include <vector>

#include "sorvik/runtime.h"
#include "sorvik/state_store.h"
#include "sorvik_runtime/sorvik_runtime_core/ffi/table_root.h"
#include "sorvik_runtime/sorvik_runtime_core/runtime.h"

namespace {

using namespace sorvik_runtime_core;

struct WideSchema {
  static constexpr std::uint32_t kSchemaVersion = 1;
  static constexpr std::string_view kTypeName = "bench::WideRoot";
  static inline std::vector<ffi::table_root::Entry> table;
  static const std::vector<ffi::table_root::Entry>& entries() { return table; }
  static std::expected<void, migration::Error> migrate(store::StateStore&, std::uint32_t) { return {}; }
};
using WideRoot = ffi::table_root::TableRoot<WideSchema>;

void BM_OpenWithUnchangedDefaults(benchmark::State& state) {
  WideSchema::table.clear();
  for (int i = 0; i < state.range(0); ++i) {
    WideSchema::table.push_back(ffi::table_root::entry("node.key_" + std::to_string(i), store::StorageKind::Persistent,
                                                       std::uint32_t(i)));
  }
  auto kept = store::StateStore::in_memory();
  { auto first = runtime::Runtime::from_store<WideRoot>(kept.share()); }
  for (auto _ : state) {
    auto root = runtime::Runtime::from_store<WideRoot>(kept.share());
    benchmark::DoNotOptimize(root);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenWithUnchangedDefaults)->Arg(100)->Arg(1000);

// Baseline: one find of every key and from_chars of its stored text.
void BM_OpenWithUnchangedDefaultsBaseline_FindFromChars(benchmark::State& state) {
  std::vector<std::string> keys;
  std::unordered_map<std::string, std::string> stored;
  for (int i = 0; i < state.range(0); ++i) {
    keys.push_back("node.key_" + std::to_string(i));
    stored.emplace(keys.back(), std::to_string(i));
  }
  for (auto _ : state) {
    std::uint32_t sum = 0;
    for (const auto& k : keys) {
      const auto& text = stored.find(k)->second;
      std::uint32_t v = 0;
      std::from_chars(text.data(), text.data() + text.size(), v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenWithUnchangedDefaultsBaseline_FindFromChars)->Arg(100)->Arg(1000);

void BM_CheckedJsonWriteAndTypedRead(benchmark::State& state) {
  sorvik_runtime_handle* rt = nullptr;
  sorvik_global_state_new_in_memory(&rt);
  uint32_t out = 0;
  for (auto _ : state) {
    SorvikResult w = sorvik_runtime_set_json(rt, "connectivity.tcp_port", "120");
    SorvikResult r = sorvik_runtime_get_u32(rt, "connectivity.tcp_port", &out);
    benchmark::DoNotOptimize(w.code + r.code + out);
  }
  sorvik_runtime_free(rt);
}
BENCHMARK(BM_CheckedJsonWriteAndTypedRead);

// Baseline: the same text stored under the same key, found again and read with from_chars.
void BM_CheckedJsonWriteAndTypedReadBaseline_MapFromChars(benchmark::State& state) {
  std::unordered_map<std::string, std::string> stored;
  uint32_t out = 0;
  for (auto _ : state) {
    stored.insert_or_assign(std::string("connectivity.tcp_port"), std::string("120"));
    const auto& text = stored.find(std::string("connectivity.tcp_port"))->second;
    std::from_chars(text.data(), text.data() + text.size(), out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_CheckedJsonWriteAndTypedReadBaseline_MapFromChars);

}  // namespace
