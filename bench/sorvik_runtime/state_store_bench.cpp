#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sorvik_runtime/sorvik_runtime_core/store.h"

namespace {

using sorvik_runtime_core::store::StateStore;
using sorvik_runtime_core::store::StorageKind;
constexpr auto P = StorageKind::Persistent;

std::vector<std::string> keypaths(std::size_t n) {
  std::vector<std::string> keys;
  keys.reserve(n);
  for (std::size_t i = 0; i < n; ++i) keys.push_back("node" + std::to_string(i % 40) + ".field_" + std::to_string(i));
  return keys;
}

// Typed set of a float by keypath into a store already holding range(0) keys.
void BM_TypedSet(benchmark::State& state) {
  auto store = StateStore::in_memory();
  auto keys = keypaths(static_cast<std::size_t>(state.range(0)));
  for (const auto& k : keys) store.inner()->set_value_for_key<float>(k, 1.0f, P);
  std::size_t i = 0;
  float v = 0.5f;
  for (auto _ : state) {
    auto r = store.inner()->set_value_for_key<float>(keys[i], v, P);
    benchmark::DoNotOptimize(r);
    i = (i + 1) % keys.size();
    v += 0.25f;
  }
}
BENCHMARK(BM_TypedSet)->Arg(1)->Arg(10000);

void BM_TypedGet(benchmark::State& state) {
  auto store = StateStore::in_memory();
  auto keys = keypaths(static_cast<std::size_t>(state.range(0)));
  for (const auto& k : keys) store.inner()->set_value_for_key<float>(k, 12.5f, P);
  std::size_t i = 0;
  for (auto _ : state) {
    auto r = store.inner()->db(P).value_for_key<float>(keys[i]);
    benchmark::DoNotOptimize(r);
    i = (i + 1) % keys.size();
  }
}
BENCHMARK(BM_TypedGet)->Arg(1)->Arg(10000);

// One write delivered to range(0) observers of the written keypath's prefix, drained as it goes.
void BM_NotifyFanOut(benchmark::State& state) {
  auto store = StateStore::in_memory();
  std::vector<sorvik_runtime_core::observe::Observer> observers;
  for (int i = 0; i < state.range(0); ++i) observers.push_back(store.inner()->observe_prefix("video"));
  for (auto _ : state) {
    store.inner()->set_value_for_key<std::uint32_t>("video.fps", 60, P);
    for (auto& o : observers) benchmark::DoNotOptimize(o.try_next());
  }
}
BENCHMARK(BM_NotifyFanOut)->Arg(1)->Arg(10)->Arg(100);

// A whole flush: encode range(0) keys and replace the file atomically (with its fsyncs).
void BM_Flush(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kv_bench.XXXXXX").string();
  std::filesystem::path dir = ::mkdtemp(tmpl.data());
  {
    auto store = StateStore::open(dir / "state.json").value();
    auto keys = keypaths(static_cast<std::size_t>(state.range(0)));
    std::size_t n = 0;
    for (const auto& k : keys) {
      if (n++ % 2) store.inner()->set_value_for_key<std::string>(k, "value " + k, P);
      else store.inner()->set_value_for_key<float>(k, 0.1f * static_cast<float>(n), P);
    }
    for (auto _ : state) {
      auto r = store.force_flush();
      if (!r) state.SkipWithError("flush failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Flush)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
