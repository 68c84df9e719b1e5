// Cost of uncontended read and write locking, and reads under contention from several threads,
// each beside std::shared_mutex (the library's reader-writer lock) doing the same.
#include <benchmark/benchmark.h>

#include <mutex>
#include <shared_mutex>

#include "sorvik_utils/sync/rwlock.h"

namespace {

// Lives outside the function because the library runs the function once per thread, and the
// threads must share one lock to contend for it.
sorvik_utils::sync::RwLock shared_lock_under_test;

void BM_RwLockRead(benchmark::State& state) {
  for (auto _ : state) {
    // The guard is released at the end of each pass, so an iteration is one lock and one unlock.
    std::shared_lock guard(shared_lock_under_test);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RwLockRead)->Threads(1)->Threads(4)->UseRealTime();

void BM_RwLockWrite(benchmark::State& state) {
  // A local lock is enough, as this benchmark runs on one thread and measures the uncontended
  // case.
  sorvik_utils::sync::RwLock lock;
  for (auto _ : state) {
    std::unique_lock guard(lock);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RwLockWrite);

// Shared by all reader threads, as the lock under test is, so both meet the same contention.
std::shared_mutex shared_mutex_baseline;

void BM_RwLockReadBaseline_SharedMutex(benchmark::State& state) {
  for (auto _ : state) {
    std::shared_lock guard(shared_mutex_baseline);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RwLockReadBaseline_SharedMutex)->Threads(1)->Threads(4)->UseRealTime();

void BM_RwLockWriteBaseline_SharedMutex(benchmark::State& state) {
  // Local and uncontended, matching the write benchmark above.
  std::shared_mutex lock;
  for (auto _ : state) {
    std::unique_lock guard(lock);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RwLockWriteBaseline_SharedMutex);

}  // namespace
