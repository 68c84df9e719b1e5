// A node's typed get and set of an unsigned key against sorvik_runtime_get_u32/_set_u32 on the
// same tree, and the latency from a store write to the last observer's call: through node records
// (state object, main queue, record, main queue, systemDidChangeKeypath) against observers
// registered with the state object itself. Latencies are p50 and p99 counters, in nanoseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/libs/RuntimeSystem_v2/Global/qx_core_state_system.h"
#include "interleaved_repetitions.h"
#include "platform/dispatch/manual_main_queue.h"
#include "sorvik/state_store.h"

namespace {

using app::runtime_system::QXCoreStateSystem;
using app::runtime_system::QXCoreStateSystemOptions;
using framework::runtime::QXCoreStateSync;
using Clock = std::chrono::steady_clock;

// The full store keypath of the key that the node below calls tcpPort. The two must stay in step:
// the node observers are measured by writing to this path.
constexpr const char* kPort = "connectivity.tcp_port";

// Each entry gives the getter name, the setter's suffix and the value type, from which tcpPort()
// and setTcpPort() come.
#define BENCH_CONNECTIVITY_KEYS(K) K(tcpPort, TcpPort, std::uint32_t)

class Connectivity final : public QXCoreStateSystem {
 public:
  Connectivity(std::shared_ptr<QXCoreStateSync> core, QXCoreStateSystemOptions options)
      : QXCoreStateSystem(std::move(core), "connectivity", std::move(options)) {}
  QX_STATE_SYSTEM_KEYS(BENCH_CONNECTIVITY_KEYS)
};

const auto kQuiet = [](framework::foundation::QXLogLevel, std::string_view, int, const std::string&) {};

// An in-memory store with a state object and one node on top, both given the same manual queue.
// Queued changes wait until the benchmark drains it, so delivery happens at a point the benchmark
// chooses. The queue's member initializer runs before the constructor body, which already needs
// it.
struct Tree {
  Tree() {
    sorvik_runtime_handle* handle = nullptr;
    sorvik_string_free(sorvik_global_state_new_in_memory(&handle).msg);
    core = QXCoreStateSync::initWithState(handle, {queue, kQuiet, {}});
    connectivity = std::make_shared<Connectivity>(core, QXCoreStateSystemOptions{queue, kQuiet});
  }
  std::shared_ptr<platform::dispatch::ManualMainQueue> queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  std::shared_ptr<QXCoreStateSync> core;
  std::shared_ptr<Connectivity> connectivity;
};

// A store with no state object or node over it, used for the plain read. It owns its handle and
// frees it at the end.
struct BareStore {
  BareStore() { sorvik_string_free(sorvik_global_state_new_in_memory(&handle).msg); }
  ~BareStore() { sorvik_string_free(sorvik_runtime_free(handle).msg); }
  sorvik_runtime_handle* handle = nullptr;
};

void BM_NodeGetU32(benchmark::State& state) {
  Tree tree;
  for (auto _ : state) benchmark::DoNotOptimize(tree.connectivity->tcpPort());
}
BENCHMARK(BM_NodeGetU32);

void BM_BareGetU32(benchmark::State& state) {
  BareStore store;
  for (auto _ : state) {
    std::uint32_t out = 0;
    // The returned message has to be freed after each call, so that free is counted as part of the
    // bare read.
    sorvik_string_free(sorvik_runtime_get_u32(store.handle, kPort, &out).msg);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_BareGetU32);

// Both trees have a subscriber, so both writes publish a change; the node's queue is emptied every
// so often so that it does not grow without bound.
void BM_NodeSetU32(benchmark::State& state) {
  Tree tree;
  std::uint32_t value = 0;
  for (auto _ : state) {
    tree.connectivity->setTcpPort(++value);
    // Runs at 1024, 2048 and so on. The drain is inside the timed loop, and the bare write below
    // drains at the same rate, so both carry this cost.
    if ((value & 1023u) == 0) tree.queue->drain();
  }
}
BENCHMARK(BM_NodeSetU32);

void BM_BareSetU32(benchmark::State& state) {
  Tree tree;
  std::uint32_t value = 0;
  for (auto _ : state) {
    // Writes through the tree's own runtime handle, passing by the node while the state object
    // stays subscribed.
    sorvik_string_free(sorvik_runtime_set_u32(tree.core->runtime(), kPort, ++value).msg);
    if ((value & 1023u) == 0) tree.queue->drain();
  }
}
BENCHMARK(BM_BareSetU32);

// Sorts the samples in place and picks by truncated index, without interpolation: with 1000
// samples p50 is element 499 and p99 element 989. With no samples the counters are left unset.
void report(benchmark::State& state, std::vector<double>& latencies) {
  if (latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) { return latencies[static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1))]; };
  state.counters["p50_ns"] = at(0.50);
  state.counters["p99_ns"] = at(0.99);
}

// Adds to a total shared by all the observers of one run. The increment is plain, so calls must
// arrive on the thread that drains the queue, and the total must outlive the observer's use.
class NodeCounter final : public app::runtime_system::QXCoreStateSystemKeypathObserver {
 public:
  explicit NodeCounter(std::uint64_t* heard) : heard_(heard) {}
  void systemDidChangeKeypath(QXCoreStateSystem&, const std::string&) override { ++*heard_; }
  std::uint64_t* heard_;
};

class CoreCounter final : public framework::runtime::QXCoreKeypathObserver {
 public:
  explicit CoreCounter(std::uint64_t* heard) : heard_(heard) {}
  void keypathDidChange(const std::string&) override { ++*heard_; }
  std::uint64_t* heard_;
};

// Registers the observers through the given callable, then times one write at a time until the
// shared total has grown by the observer count. With 100 observers and a total of 300, the write
// is done at 400. Registration stays outside the timing.
template <typename AddObservers>
void measureDelivery(benchmark::State& state, Tree& tree, std::uint64_t& heard, AddObservers add) {
  const auto count = static_cast<std::uint64_t>(state.range(0));
  add(count);
  std::vector<double> latencies;
  std::uint32_t value = 0;
  for (auto _ : state) {
    const std::uint64_t target = heard + count;
    const auto start = Clock::now();
    // The value rises each time, so every write differs from the one before. The loop then drains
    // repeatedly, because a delivery may queue a further step; it ends only once enough calls have
    // been heard.
    tree.core->setUnsignedInteger(++value, kPort);
    while (heard < target) tree.queue->drain();
    // The clock is read before the sample is stored, so growth of the vector stays out of that
    // sample.
    latencies.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
  }
  report(state, latencies);
}

void BM_WriteToNodeObservers(benchmark::State& state) {
  Tree tree;
  std::uint64_t heard = 0;
  // Holds the observers for the whole measurement, so their lifetime does not hang on what
  // addObserver keeps.
  std::vector<std::shared_ptr<NodeCounter>> observers;
  measureDelivery(state, tree, heard, [&](std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) {
      observers.push_back(std::make_shared<NodeCounter>(&heard));
      tree.connectivity->addObserver(observers.back(), "tcpPort");
    }
  });
}
// The argument is the number of observers, so 1 against 100 shows how latency grows with the
// fan-out.
BENCHMARK(BM_WriteToNodeObservers)->Arg(1)->Arg(100)->UseRealTime();

void BM_WriteToStateObjectObservers(benchmark::State& state) {
  Tree tree;
  std::uint64_t heard = 0;
  std::vector<std::shared_ptr<CoreCounter>> observers;
  measureDelivery(state, tree, heard, [&](std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) {
      observers.push_back(std::make_shared<CoreCounter>(&heard));
      // Registered under the full keypath, where the node's observers use the node's own key name.
      tree.core->addObserver(observers.back(), kPort);
    }
  });
}
BENCHMARK(BM_WriteToStateObjectObservers)->Arg(1)->Arg(100)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return run_interleaved(argc, argv, 5);
}
