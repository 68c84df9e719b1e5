// Messages per second through a bounded(1024) channel with one or four producers and one
// consumer, and round trips per second over a pair of rendezvous channels.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "sorvik_utils/channel.h"

namespace {

using sorvik_utils::channel::bounded;
using sorvik_utils::channel::RecvError;
using sorvik_utils::channel::Select;

void BM_BoundedThroughput(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  constexpr int kBatch = 100000;
  for (auto _ : state) {
    auto [tx, rx] = bounded<int>(1024);
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
      threads.emplace_back([tx = tx, per = kBatch / producers] {
        for (int i = 0; i < per; ++i) (void)tx.send(i);
      });
    }
    { auto dropped = std::move(tx); }
    std::int64_t received = 0;
    while (rx.recv()) ++received;
    for (auto& thread : threads) thread.join();
    benchmark::DoNotOptimize(received);
  }
  state.SetItemsProcessed(state.iterations() * (kBatch / producers) * producers);
}
BENCHMARK(BM_BoundedThroughput)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RendezvousPingPong(benchmark::State& state) {
  auto [ping_tx, ping_rx] = bounded<int>(0);
  auto [pong_tx, pong_rx] = bounded<int>(0);
  std::thread echo([ping_rx = std::move(ping_rx), pong_tx = std::move(pong_tx)] {
    while (auto m = ping_rx.recv()) {
      if (!pong_tx.send(*m)) return;
    }
  });
  for (auto _ : state) {
    (void)ping_tx.send(1);
    benchmark::DoNotOptimize(pong_rx.recv());
  }
  { auto dropped = std::move(ping_tx); }
  echo.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RendezvousPingPong)->UseRealTime();

// A select over two ready channels; measures the cost of one choice and take.
void BM_SelectReady(benchmark::State& state) {
  auto [a_tx, a_rx] = bounded<int>(1024);
  auto [b_tx, b_rx] = bounded<int>(1024);
  Select sel;
  sel.recv(a_rx, [&](std::expected<int, RecvError> m) { (void)a_tx.try_send(*m); });
  sel.recv(b_rx, [&](std::expected<int, RecvError> m) { (void)b_tx.try_send(*m); });
  (void)a_tx.send(1);
  (void)b_tx.send(2);
  for (auto _ : state) benchmark::DoNotOptimize(sel.wait());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SelectReady);

}  // namespace
