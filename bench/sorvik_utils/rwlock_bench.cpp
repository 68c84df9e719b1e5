// Cost of uncontended read and write locking, and reads under contention from several threads.
#include <benchmark/benchmark.h>

#include <mutex>
#include <shared_mutex>

#include "sorvik_utils/sync/rwlock.h"

namespace {

sorvik_utils::sync::RwLock shared_lock_under_test;

void BM_RwLockRead(benchmark::State& state) {
  for (auto _ : state) {
    std::shared_lock guard(shared_lock_under_test);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RwLockRead)->Threads(1)->Threads(4)->UseRealTime();

void BM_RwLockWrite(benchmark::State& state) {
  sorvik_utils::sync::RwLock lock;
  for (auto _ : state) {
    std::unique_lock guard(lock);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RwLockWrite);

}  // namespace
