// One store write of "drawing.pressure.smoothing_factor" until it has reached keypathDidChange of
// every observer of "drawing" (1 or 100), through the bridge's subscriber thread and a manual main
// queue drained by the benchmark thread. The baseline, in the same run on its own tree: the same
// write and the engine subscriber's receive of that change, nothing else. The ratio (bridge time /
// baseline time) is what the bridge's thread hop, queue and observer walk add.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "framework/Runtime/qx_core_state_sync.h"
#include "interleaved_repetitions.h"
#include "platform/dispatch/manual_main_queue.h"
#include "sorvik/state_store.h"

namespace {

using framework::runtime::QXCoreKeypathObserver;
using framework::runtime::QXCoreStateSync;

constexpr const char* kKeypath = "drawing.pressure.smoothing_factor";

struct Counter final : QXCoreKeypathObserver {
  void keypathDidChange(const std::string&) override { ++calls; }
  std::size_t calls = 0;
};

sorvik_runtime_handle* new_tree() {
  sorvik_runtime_handle* handle = nullptr;
  if (sorvik_global_state_new_in_memory(&handle).code != SorvikResultSuccess) std::abort();
  return handle;
}

// Alternating values, so that every write is a change.
float value_for(std::size_t i) { return i % 2 == 0 ? 0.25f : 0.75f; }

void BM_BridgeToObservers(benchmark::State& state) {
  const auto observers = static_cast<std::size_t>(state.range(0));
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  auto bridge = QXCoreStateSync::initWithState(new_tree(), {queue, [](auto, auto, int, const std::string&) {}, {}});
  std::vector<std::shared_ptr<Counter>> counters;
  for (std::size_t i = 0; i < observers; ++i) {
    counters.push_back(std::make_shared<Counter>());
    bridge->addObserver(counters.back(), "drawing");
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const std::size_t before = counters.back()->calls;
    bridge->setFloat(value_for(i++), kKeypath);
    while (counters.back()->calls == before) {
      if (queue->drain() == 0) std::this_thread::yield();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_BridgeToObservers)->Arg(1)->Arg(100)->UseRealTime();

void BM_BaselineSubscriberRecv(benchmark::State& state) {
  sorvik_runtime_handle* tree = new_tree();
  sorvik_runtime_subscriber* subscriber = nullptr;
  if (sorvik_runtime_subscriber_new(tree, &subscriber).code != SorvikResultSuccess) std::abort();
  std::size_t i = 0;
  for (auto _ : state) {
    sorvik_runtime_set_f32(tree, kKeypath, value_for(i++));
    SorvikStateSyncEvent* event = nullptr;
    if (sorvik_runtime_subscriber_recv(subscriber, &event).code != SorvikResultSuccess || event == nullptr) {
      std::abort();
    }
    sorvik_runtime_event_free(event);
  }
  sorvik_runtime_subscriber_free(subscriber);
  sorvik_runtime_free(tree);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_BaselineSubscriberRecv)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return run_interleaved(argc, argv, 5);
}
