/*
 * Times the store's typed writes and reads, delivery to observers and the file flush, and sets the
 * read and the flush beside baselines that do the same work by hand. keypaths() names the keys for
 * the set, get and flush benchmarks, and fill() loads the same content for the flush and its
 * baseline, so both sides of a pair handle equal data. Stores are filled before the timed loop
 * starts. The flush pair works in a temporary directory of its own, which is removed at the end;
 * the other stores live in memory.
 */
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "sorvik_runtime/sorvik_runtime_core/store.h"

namespace {

using sorvik_runtime_core::store::StateStore;
using sorvik_runtime_core::store::StorageKind;
constexpr auto P = StorageKind::Persistent;

// Key i goes under node i % 40 and carries i in its field name, so keys are unique and spread over
// at most 40 nodes: key 41 is "node1.field_41", and 10000 keys give 250 fields a node. The list
// depends on n alone, so two calls with the same n agree.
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
    // With one key the writes run 0.5, 0.75, 1.0 and so on, so successive writes do not repeat one
    // value.
    v += 0.25f;
  }
}
BENCHMARK(BM_TypedSet)->Arg(1)->Arg(10000);

void BM_TypedGet(benchmark::State& state) {
  auto store = StateStore::in_memory();
  auto keys = keypaths(static_cast<std::size_t>(state.range(0)));
  // 12.5 is the number whose text the baseline below parses.
  for (const auto& k : keys) store.inner()->set_value_for_key<float>(k, 12.5f, P);
  std::size_t i = 0;
  for (auto _ : state) {
    auto r = store.inner()->db(P).value_for_key<float>(keys[i]);
    benchmark::DoNotOptimize(r);
    i = (i + 1) % keys.size();
  }
}
BENCHMARK(BM_TypedGet)->Arg(1)->Arg(10000);

// Baseline of BM_TypedGet: a hash-map find of the same keypaths plus from_chars of the same text.
void BM_TypedGetBaseline_FindFromChars(benchmark::State& state) {
  auto keys = keypaths(static_cast<std::size_t>(state.range(0)));
  std::unordered_map<std::string, std::string> map;
  for (const auto& k : keys) map.emplace(k, "12.5");
  std::size_t i = 0;
  for (auto _ : state) {
    // The iterator is used unchecked because each key looked up was put into the map above.
    auto it = map.find(keys[i]);
    float v = 0;
    std::from_chars(it->second.data(), it->second.data() + it->second.size(), v);
    benchmark::DoNotOptimize(v);
    i = (i + 1) % keys.size();
  }
}
BENCHMARK(BM_TypedGetBaseline_FindFromChars)->Arg(1)->Arg(10000);

// One write delivered to range(0) observers of the written keypath's prefix, drained as it goes.
void BM_NotifyFanOut(benchmark::State& state) {
  auto store = StateStore::in_memory();
  std::vector<sorvik_runtime_core::observe::Observer> observers;
  // The observers are registered before the loop, and the prefix "video" covers the "video.fps"
  // written in it.
  for (int i = 0; i < state.range(0); ++i) observers.push_back(store.inner()->observe_prefix("video"));
  for (auto _ : state) {
    store.inner()->set_value_for_key<std::uint32_t>("video.fps", 60, P);
    // Each observer is polled once per write inside the timed loop, so the result holds the write
    // and range(0) polls together.
    for (auto& o : observers) benchmark::DoNotOptimize(o.try_next());
  }
}
BENCHMARK(BM_NotifyFanOut)->Arg(1)->Arg(10)->Arg(100);

std::filesystem::path make_temp_dir() {
  // mkdtemp writes the final name over the X's in place, so it needs a writable buffer.
  std::string tmpl = (std::filesystem::temp_directory_path() / "kv_bench.XXXXXX").string();
  return ::mkdtemp(tmpl.data());
}

// A store file of range(0) keys, half strings and half floats.
void fill(const StateStore& store, std::size_t n) {
  std::size_t i = 0;
  for (const auto& k : keypaths(n)) {
    // The test sees i before the increment and the branches see it after: the first key gets the
    // float 0.1, the second a string, the third the float 0.3.
    if (i++ % 2) store.inner()->set_value_for_key<std::string>(k, "value " + k, P);
    else store.inner()->set_value_for_key<float>(k, 0.1f * static_cast<float>(i), P);
  }
}

// A whole flush: encode range(0) keys and replace the file atomically (with its fsyncs).
void BM_Flush(benchmark::State& state) {
  auto dir = make_temp_dir();
  {
    // The inner block ends the store's life before its directory is removed.
    auto store = StateStore::open(dir / "state.json").value();
    fill(store, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
      auto r = store.force_flush();
      if (!r) state.SkipWithError("flush failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Flush)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Baseline of BM_Flush: the same file bytes written durably by hand, with the same steps (write,
// fsync, rename, fsync of the directory).
void BM_FlushBaseline_WriteFsyncRename(benchmark::State& state) {
  auto dir = make_temp_dir();
  std::string bytes;
  {
    auto store = StateStore::in_memory();
    fill(store, static_cast<std::size_t>(state.range(0)));
    // Encoding happens once, outside the timed loop, so the baseline pays for the file steps and
    // not for turning keys into text.
    bytes = store.inner()->as_encoded(P, false).value();
  }
  // Staged in the target's own directory, because rename replaces a file atomically only within
  // one file system.
  auto staged = dir / "state.json.tmp";
  auto target = dir / "state.json";
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (auto _ : state) {
    int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A short write counts as a failure. The fsync comes before the rename so that the target name
    // does not come to stand for bytes that are not yet on disk.
    bool ok = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
              ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    // The directory is synced after the rename, since the new name is itself directory data that a
    // crash could lose.
    ok = ok && std::rename(staged.c_str(), target.c_str()) == 0 && ::fsync(dir_fd) == 0;
    if (!ok) state.SkipWithError("write failed");
  }
  ::close(dir_fd);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FlushBaseline_WriteFsyncRename)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
