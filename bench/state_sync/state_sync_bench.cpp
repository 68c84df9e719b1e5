// Typed reads through a GlobalState node against the bare sorvik_runtime_get_* call on the same
// tree, and the latency from a write to its callback through the observation hub (receive thread,
// main-queue post, delivery) against a thread blocked in sorvik_runtime_subscriber_recv hearing
// the same write. Latencies are reported as p50 and p99 counters, in nanoseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "app/Orivane/GlobalState/global_state.h"
#include "app/libs/StateSync/state_sync_observation.h"
#include "interleaved_repetitions.h"
#include "platform/dispatch/manual_main_queue.h"
#include "sorvik/state_store.h"

namespace {

using Clock = std::chrono::steady_clock;
using app::orivane::GlobalState;

// The hub and subscriber benchmarks write this path, and the bare read fetches it by name on each
// call.
constexpr const char* kLevel = "battery.client_battery_level";

// Owns one in-memory state tree and releases the message string of each call it makes.
struct Store {
  Store() { sorvik_string_free(sorvik_global_state_new_in_memory(&handle).msg); }
  ~Store() { free(); }
  // Clears the handle after freeing it, so a benchmark may end the tree early and the destructor
  // then does nothing.
  void free() {
    if (handle != nullptr) sorvik_string_free(sorvik_runtime_free(handle).msg);
    handle = nullptr;
  }
  sorvik_runtime_handle* handle = nullptr;
};

void BM_ReadU32ThroughNode(benchmark::State& state) {
  Store store;
  const GlobalState tree(store.handle);
  // The tree and its node are obtained once, ahead of the loop, so the timing covers the typed
  // read alone.
  const auto& battery = *tree.battery();
  for (auto _ : state) benchmark::DoNotOptimize(battery.clientBatteryLevel());
}
BENCHMARK(BM_ReadU32ThroughNode);

void BM_ReadU32Bare(benchmark::State& state) {
  Store store;
  for (auto _ : state) {
    std::uint32_t out = 0;
    const SorvikResult result = sorvik_runtime_get_u32(store.handle, kLevel, &out);
    if (result.msg != nullptr) sorvik_string_free(result.msg);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ReadU32Bare);

void BM_ReadStrThroughNode(benchmark::State& state) {
  Store store;
  const GlobalState tree(store.handle);
  const auto& drawing = *tree.drawing();
  for (auto _ : state) benchmark::DoNotOptimize(drawing.strokePreviewColor());
}
BENCHMARK(BM_ReadStrThroughNode);

void BM_ReadStrBare(benchmark::State& state) {
  Store store;
  for (auto _ : state) {
    char* out = nullptr;
    const SorvikResult result = sorvik_runtime_get_str(store.handle, "drawing.stroke_preview_color", &out);
    if (result.msg != nullptr) sorvik_string_free(result.msg);
    // The returned text belongs to the caller, so it is copied before being freed; the copy and
    // the release both count towards the measured time.
    std::string copy(out);
    sorvik_string_free(out);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ReadStrBare);

// Sorts the caller's samples in place and picks by rounding the position down: with 1,000 samples
// p99 is index 989, from 0.99 × 999 = 989.01. With no samples it sets no counters.
void report(benchmark::State& state, std::vector<double>& latencies) {
  if (latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) { return latencies[static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1))]; };
  state.counters["p50_ns"] = at(0.50);
  state.counters["p99_ns"] = at(0.99);
}

// A plain integer is enough for the count, because deliveries go through the main queue and the
// benchmark's own thread drains that queue.
class Counter final : public app::state_sync::StateSyncObserver {
 public:
  void keyPathDidChangeWithStateSync(const std::shared_ptr<app::state_sync::StateSyncRoot>&,
                                     const std::string&) override {
    ++heard;
  }
  std::uint64_t heard = 0;
};

// Only lends out the handle; the Store keeps ownership and has to outlive its use.
class Root final : public app::state_sync::StateSyncRoot {
 public:
  explicit Root(sorvik_runtime_handle* handle) : handle_(handle) {}
  sorvik_runtime_handle* currentState() const override { return handle_; }

 private:
  sorvik_runtime_handle* handle_;
};

void BM_SetToCallbackThroughHub(benchmark::State& state) {
  Store store;
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  auto hub = app::state_sync::StateSyncObservation::create({queue, [](std::chrono::microseconds) { return false; }});
  hub->registerRoot(std::make_shared<Root>(store.handle), "Bench");
  auto counter = std::make_shared<Counter>();
  // The observer is in place before the hub starts and before the first write, since the loop
  // below waits without a time limit for each callback.
  hub->addObserver(counter, kLevel, store.handle);
  hub->start();
  std::vector<double> latencies;
  std::uint32_t value = 0;
  for (auto _ : state) {
    // Taken before the write, so a callback cannot slip in between and be missed.
    const std::uint64_t before = counter->heard;
    const auto start = Clock::now();
    // The value rises with every pass, so each write is a real change to the stored level.
    sorvik_string_free(sorvik_runtime_set_u32(store.handle, kLevel, ++value).msg);
    while (counter->heard == before) queue->drain();
    latencies.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
  }
  report(state, latencies);
  store.free();  // ends the receive loop
}
BENCHMARK(BM_SetToCallbackThroughHub)->UseRealTime();

void BM_SetToSubscriberRecv(benchmark::State& state) {
  Store store;
  sorvik_runtime_subscriber* subscriber = nullptr;
  sorvik_string_free(sorvik_runtime_subscriber_new(store.handle, &subscriber).msg);
  // Shared between the receiver thread and the timing loop, hence atomic, unlike the hub's
  // counter.
  std::atomic<std::uint64_t> heard{0};
  std::thread receiver([&] {
    for (;;) {
      SorvikStateSyncEvent* event = nullptr;
      const SorvikResult result = sorvik_runtime_subscriber_recv(subscriber, &event);
      if (result.msg != nullptr) sorvik_string_free(result.msg);
      // A failed call or a missing event ends the thread; freeing the store after the loop is what
      // brings this about.
      if (result.code != 0 || event == nullptr) return;
      sorvik_runtime_event_free(event);
      // The release here pairs with the acquire loads in the timing loop. The event is freed
      // first, so that cost falls inside the measured latency.
      heard.fetch_add(1, std::memory_order_release);
    }
  });
  std::vector<double> latencies;
  std::uint32_t value = 0;
  for (auto _ : state) {
    const std::uint64_t before = heard.load(std::memory_order_acquire);
    const auto start = Clock::now();
    sorvik_string_free(sorvik_runtime_set_u32(store.handle, kLevel, ++value).msg);
    // Spins instead of sleeping, so that waking this thread adds nothing to the latency.
    while (heard.load(std::memory_order_acquire) == before) {
    }
    latencies.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
  }
  report(state, latencies);
  // The order matters: freeing the store ends the blocked recv, the join then waits for the thread
  // to leave, and only after that may the subscriber it was using be freed.
  store.free();
  receiver.join();
  sorvik_string_free(sorvik_runtime_subscriber_free(subscriber).msg);
}
BENCHMARK(BM_SetToSubscriberRecv)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return run_interleaved(argc, argv, 5);
}
