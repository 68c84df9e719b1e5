// Messages per second through a bounded(1024) channel with one or four producers and one
// consumer, round trips per second over a pair of rendezvous channels, and one select over two
// ready channels; each beside the same work done with std::mutex, std::condition_variable and
// std::deque directly (*Baseline_*).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "sorvik_utils/channel.h"

namespace {

using sorvik_utils::channel::bounded;
using sorvik_utils::channel::RecvError;
using sorvik_utils::channel::Select;

// The baselines' queue: a deque behind one mutex, senders waiting while it holds `capacity`
// items (0: until the item is taken), a receiver until an item or the end.
template <typename T>
class PlainQueue {
 public:
  // A capacity of 0 is kept as given and changes two places: send still lets one item into the
  // deque, and then waits until that item is taken.
  explicit PlainQueue(std::size_t capacity) : capacity_(capacity) {}

  // Blocks while the queue is full, appends the item and wakes one receiver. At capacity 0 it
  // returns only after recv has removed this very item, which makes the call a rendezvous.
  void send(T v) {
    std::unique_lock guard(mutex_);
    // The floor of 1 lets a rendezvous sender place its item: with capacity 0 the test is size <
    // 1, where size < 0 could never hold.
    not_full_.wait(guard, [&] { return items_.size() < std::max<std::size_t>(capacity_, 1); });
    items_.push_back(std::move(v));
    // Tickets number the items in push order and the deque is first in, first out, so taken_ >=
    // ticket means this item has left. The third send gets ticket 3 and wakes for good once taken_
    // reaches 3.
    std::uint64_t ticket = ++pushed_;
    not_empty_.notify_one();
    if (capacity_ == 0) taken_cv_.wait(guard, [&] { return taken_ >= ticket; });
  }
  // Returns nullopt only when the queue is empty and no sender is registered, so items left behind
  // by finished senders are still delivered. Senders must be registered before the first call,
  // because senders_ starts at 0 and an empty queue would read as ended.
  std::optional<T> recv() {
    std::unique_lock guard(mutex_);
    not_empty_.wait(guard, [&] { return !items_.empty() || senders_ == 0; });
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    ++taken_;
    not_full_.notify_one();
    // Several senders can be waiting here for different tickets, and waking just one might pick a
    // sender whose item is still queued.
    if (capacity_ == 0) taken_cv_.notify_all();
    return v;
  }
  // Neither waits nor signals, and leaves the ticket counters alone. It is paired with try_send in
  // the select baseline, where a single thread uses the queue and nobody is waiting on it.
  std::optional<T> try_recv() {
    std::lock_guard guard(mutex_);
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }
  void try_send(T v) {
    std::lock_guard guard(mutex_);
    items_.push_back(std::move(v));
  }
  void add_sender() {
    std::lock_guard guard(mutex_);
    ++senders_;
  }
  // Every receiver has to wake and look again, since the last sender leaving is what ends a recv
  // on an empty queue.
  void drop_sender() {
    std::lock_guard guard(mutex_);
    --senders_;
    not_empty_.notify_all();
  }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable not_full_, not_empty_, taken_cv_;
  std::deque<T> items_;
  // Both counters are read and changed only under mutex_; the rendezvous wait compares them.
  std::uint64_t pushed_ = 0, taken_ = 0;
  int senders_ = 0;
};

void BM_BoundedThroughput(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  constexpr int kBatch = 100000;
  for (auto _ : state) {
    auto [tx, rx] = bounded<int>(1024);
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
      // Each producer owns its own copy of the sender. The original is dropped after the threads
      // start, so the channel ends, and the counting loop with it, when the last producer returns.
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
  // Multiplying the divided batch back counts what was really sent: 4 producers send 25,000 each,
  // 100,000 in all, while 3 would send 99,999.
  state.SetItemsProcessed(state.iterations() * (kBatch / producers) * producers);
}
BENCHMARK(BM_BoundedThroughput)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BoundedThroughputBaseline_MutexDeque(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  constexpr int kBatch = 100000;
  for (auto _ : state) {
    PlainQueue<int> queue(1024);
    // All producers are registered before any thread starts; otherwise a quick one could finish
    // and bring senders_ to 0 while others were still to come, ending the consumer early.
    for (int p = 0; p < producers; ++p) queue.add_sender();
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
      threads.emplace_back([&queue, per = kBatch / producers] {
        for (int i = 0; i < per; ++i) queue.send(i);
        queue.drop_sender();
      });
    }
    std::int64_t received = 0;
    while (queue.recv()) ++received;
    for (auto& thread : threads) thread.join();
    benchmark::DoNotOptimize(received);
  }
  state.SetItemsProcessed(state.iterations() * (kBatch / producers) * producers);
}
BENCHMARK(BM_BoundedThroughputBaseline_MutexDeque)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RendezvousPingPong(benchmark::State& state) {
  auto [ping_tx, ping_rx] = bounded<int>(0);
  auto [pong_tx, pong_rx] = bounded<int>(0);
  // The echo thread takes over its two channel ends, so dropping ping_tx after the loop leaves no
  // ping sender and lets the thread finish before the join.
  std::thread echo([ping_rx = std::move(ping_rx), pong_tx = std::move(pong_tx)] {
    while (auto m = ping_rx.recv()) {
      if (!pong_tx.send(*m)) return;
    }
  });
  // One iteration is a full round trip, which is two handovers and at least two changes of thread.
  for (auto _ : state) {
    (void)ping_tx.send(1);
    benchmark::DoNotOptimize(pong_rx.recv());
  }
  { auto dropped = std::move(ping_tx); }
  echo.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RendezvousPingPong)->UseRealTime();

void BM_RendezvousPingPongBaseline_MutexDeque(benchmark::State& state) {
  PlainQueue<int> ping(0), pong(0);
  ping.add_sender();
  pong.add_sender();
  std::thread echo([&] {
    while (auto m = ping.recv()) pong.send(*m);
    pong.drop_sender();
  });
  for (auto _ : state) {
    ping.send(1);
    benchmark::DoNotOptimize(pong.recv());
  }
  // The echo thread sits in ping.recv() at this point, and the join would never return without
  // this.
  ping.drop_sender();
  echo.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RendezvousPingPongBaseline_MutexDeque)->UseRealTime();

// A select over two ready channels; measures the cost of one choice and take.
void BM_SelectReady(benchmark::State& state) {
  auto [a_tx, a_rx] = bounded<int>(1024);
  auto [b_tx, b_rx] = bounded<int>(1024);
  Select sel;
  // Each handler puts the message back into the channel it came from, so both channels are ready
  // again for the next wait and the loop never blocks.
  sel.recv(a_rx, [&](std::expected<int, RecvError> m) { (void)a_tx.try_send(*m); });
  sel.recv(b_rx, [&](std::expected<int, RecvError> m) { (void)b_tx.try_send(*m); });
  (void)a_tx.send(1);
  (void)b_tx.send(2);
  for (auto _ : state) benchmark::DoNotOptimize(sel.wait());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SelectReady);

// The same choice by hand: take from the first queue holding an item and put it back.
void BM_SelectReadyBaseline_MutexDeque(benchmark::State& state) {
  PlainQueue<int> a(1024), b(1024);
  a.try_send(1);
  b.try_send(2);
  for (auto _ : state) {
    // The item goes back before the next pass, so a is never found empty and the branch for b is
    // not entered.
    if (auto m = a.try_recv()) {
      a.try_send(*m);
    } else if (auto n = b.try_recv()) {
      b.try_send(*n);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SelectReadyBaseline_MutexDeque);

}  // namespace
