#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "sorvik_utils/channel.h"
#include "prompt.h"

namespace sorvik_utils::channel {
namespace {

using namespace std::chrono_literals;

using test::kPrompt;

// CPU time the calling thread has used, to tell a blocking wait from a polling one.
std::chrono::microseconds thread_cpu_time() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

TEST(Select, TryWaitRunsTheReadyOperationOnly) {
  auto [int_tx, int_rx] = bounded<int>(1);
  auto [text_tx, text_rx] = unbounded<std::string>();
  std::vector<std::string> log;
  Select sel;
  const std::size_t ints =
      sel.recv(int_rx, [&](std::expected<int, RecvError> m) { log.push_back(std::to_string(*m)); });
  const std::size_t texts = sel.recv(text_rx, [&](std::expected<std::string, RecvError> m) { log.push_back(*m); });
  EXPECT_EQ(sel.size(), 2u);

  EXPECT_EQ(sel.try_wait(), std::nullopt);
  ASSERT_TRUE(text_tx.send("hello"));
  EXPECT_EQ(sel.try_wait(), texts);
  ASSERT_TRUE(int_tx.send(5));
  EXPECT_EQ(sel.try_wait(), ints);
  EXPECT_EQ(sel.try_wait(), std::nullopt);
  EXPECT_EQ(log, (std::vector<std::string>{"hello", "5"}));
}

TEST(Select, ChoosesUniformlyAmongReadyOperations) {
  constexpr int kOps = 3;
  constexpr int kRounds = 3000;
  std::vector<std::pair<Sender<int>, Receiver<int>>> chans;
  for (int i = 0; i < kOps; ++i) chans.push_back(unbounded<int>());
  std::array<int, kOps + 1> chosen{};
  Select sel;
  for (int i = 0; i < kOps; ++i) {
    sel.recv(chans[i].second, [&, i](std::expected<int, RecvError> m) {
      ASSERT_TRUE(m);
      ASSERT_TRUE(chans[i].first.send(0));  // keep every operation ready
    });
    ASSERT_TRUE(chans[i].first.send(0));
  }
  // One operation that is never ready must never be chosen.
  auto idle = never<int>();
  sel.recv(idle, [&](std::expected<int, RecvError>) { ++chosen[kOps]; });
  for (int round = 0; round < kRounds; ++round) ++chosen[sel.wait()];
  for (int i = 0; i < kOps; ++i) {
    // Expected 1000 each; the standard deviation is about 26.
    EXPECT_GT(chosen[i], 800) << "operation " << i;
    EXPECT_LT(chosen[i], 1200) << "operation " << i;
  }
  EXPECT_EQ(chosen[kOps], 0);
}

TEST(Select, DisconnectedReceiverCountsAsReady) {
  auto [tx, rx] = bounded<int>(1);
  ASSERT_TRUE(tx.send(1));
  { auto dropped = std::move(tx); }
  std::vector<std::expected<int, RecvError>> got;
  Select sel;
  sel.recv(rx, [&](std::expected<int, RecvError> m) { got.push_back(m); });
  auto idle = never<int>();
  sel.recv(idle, [&](std::expected<int, RecvError>) { FAIL(); });
  EXPECT_EQ(sel.wait_timeout(kPrompt), 0u);
  EXPECT_EQ(sel.wait_timeout(kPrompt), 0u);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], 1);  // the buffered message first
  EXPECT_EQ(got[1], std::unexpected(RecvError::Disconnected));

  Select empty_handle;
  bool disconnected = false;
  empty_handle.recv(Receiver<std::string>(), [&](std::expected<std::string, RecvError> m) {
    disconnected = !m && m.error() == RecvError::Disconnected;
  });
  EXPECT_EQ(empty_handle.try_wait(), 0u);
  EXPECT_TRUE(disconnected);
}

TEST(Select, BlockingWaitWakesOnAMessageFromAnotherThread) {
  auto [tx, rx] = bounded<std::string>(0);
  auto [other_tx, other_rx] = bounded<int>(4);
  std::string got;
  Select sel;
  sel.recv(other_rx, [&](std::expected<int, RecvError>) { FAIL(); });
  sel.recv(rx, [&](std::expected<std::string, RecvError> m) { got = *m; });
  std::atomic<bool> delivered{false};
  std::thread sender([&, tx = tx] {
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(tx.send("late"));  // rendezvous: completes only once the select took it
    delivered = true;
  });
  EXPECT_EQ(sel.wait(), 1u);
  sender.join();
  EXPECT_EQ(got, "late");
  EXPECT_TRUE(delivered.load());
}

// Only the first message into an empty buffer wakes the selects watching it; two selects blocked
// on one channel still get one each of two messages sent back to back.
TEST(Select, TwoBlockedSelectsGetTwoMessagesSentBackToBack) {
  auto [tx, rx] = bounded<int>(4);
  std::atomic<int> waiting{0};
  std::atomic<int> got{0};
  auto selecting = [&, rx = rx] {
    Select sel;
    sel.recv(rx, [&](std::expected<int, RecvError> m) {
      if (m) ++got;
    });
    ++waiting;
    (void)sel.wait_timeout(kPrompt * 4);
  };
  std::thread first(selecting);
  std::thread second(selecting);
  while (waiting < 2) std::this_thread::yield();
  std::this_thread::sleep_for(20ms);  // both are blocked in their waits by now
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(tx.send(2));
  first.join();
  second.join();
  EXPECT_EQ(got.load(), 2);
}

TEST(Select, BlockingWaitWakesWhenTheSendersGo) {
  auto [tx, rx] = unbounded<int>();
  bool disconnected = false;
  Select sel;
  sel.recv(rx, [&](std::expected<int, RecvError> m) { disconnected = !m; });
  std::thread dropper([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    auto dropped = std::move(tx);
  });
  EXPECT_EQ(sel.wait_timeout(kPrompt), 0u);
  dropper.join();
  EXPECT_TRUE(disconnected);
}

// A readiness wait wakes on a message from another thread and leaves it for the receiver, on a
// buffered and on a rendezvous channel; a closed channel is ready at every wait.
TEST(Select, ReadyWakesOnAMessageOrTheCloseAndTakesNothing) {
  for (const std::size_t capacity : {std::size_t{4}, std::size_t{0}}) {
    SCOPED_TRACE(capacity);
    auto [tx, rx] = bounded<int>(capacity);
    std::vector<bool> seen;
    Select sel;
    sel.ready(rx, [&](bool closed) { seen.push_back(closed); });
    EXPECT_EQ(sel.try_wait(), std::nullopt);
    auto sender = std::async(std::launch::async, [&tx] {
      std::this_thread::sleep_for(50ms);
      return tx.send(7).has_value();
    });
    EXPECT_EQ(sel.wait_timeout(kPrompt), std::optional<std::size_t>(0));
    EXPECT_EQ(seen, std::vector<bool>{false});
    EXPECT_EQ(sel.try_wait(), std::optional<std::size_t>(0)) << "the message is still there";
    EXPECT_EQ(rx.recv_timeout(kPrompt), 7);
    EXPECT_TRUE(sender.get());
    EXPECT_EQ(sel.try_wait(), std::nullopt);

    tx = {};
    EXPECT_EQ(sel.wait_timeout(kPrompt), std::optional<std::size_t>(0));
    EXPECT_EQ(sel.try_wait(), std::optional<std::size_t>(0));
    EXPECT_EQ(seen, (std::vector<bool>{false, false, true, true}));
  }
}

// A feeder that waits for its reader's end wakes when the last receiver goes, on another thread.
TEST(Select, ClosedWakesWhenTheLastReceiverGoes) {
  for (const std::size_t capacity : {std::size_t{4}, std::size_t{0}}) {
    SCOPED_TRACE(capacity);
    auto [tx, rx] = bounded<int>(capacity);
    auto copy = rx;
    int closes = 0;
    Select sel;
    sel.closed(tx, [&] { ++closes; });
    EXPECT_EQ(sel.try_wait(), std::nullopt);
    rx = {};
    EXPECT_EQ(sel.try_wait(), std::nullopt) << "a receiver is left";
    auto reader_ends = std::async(std::launch::async, [&copy] {
      std::this_thread::sleep_for(50ms);
      copy = {};
    });
    EXPECT_EQ(sel.wait_timeout(kPrompt), std::optional<std::size_t>(0));
    reader_ends.get();
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(tx.is_disconnected());
  }
}

TEST(Select, DeadlineHoldsWhenNothingIsReady) {
  auto [tx, rx] = bounded<int>(1);
  Select sel;
  sel.recv(rx, [&](std::expected<int, RecvError>) { FAIL(); });
  const auto start = Clock::now();
  EXPECT_EQ(sel.wait_timeout(40ms), std::nullopt);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 40ms);
  EXPECT_LT(waited, 40ms + kPrompt);
  EXPECT_EQ(sel.wait_deadline(Clock::now() - 1s), std::nullopt);
}

TEST(Select, WaitsOnTimeSourcesWithoutPolling) {
  const auto start = Clock::now();
  auto timer = after(80ms);
  auto idle = never<int>();
  bool fired = false;
  Select sel;
  sel.recv(idle, [&](std::expected<int, RecvError>) { FAIL(); });
  sel.recv(timer, [&](std::expected<Instant, RecvError> m) { fired = m.has_value(); });
  const auto cpu_before = thread_cpu_time();
  EXPECT_EQ(sel.wait(), 1u);
  EXPECT_GE(Clock::now() - start, 80ms);
  EXPECT_TRUE(fired);
  EXPECT_LT(thread_cpu_time() - cpu_before, 40ms) << "the wait spun instead of sleeping";
}

TEST(Select, EmptySelect) {
  Select sel;
  EXPECT_THROW(sel.wait(), std::logic_error);
  EXPECT_EQ(sel.try_wait(), std::nullopt);
  EXPECT_EQ(sel.wait_timeout(5ms), std::nullopt);
}

TEST(Select, HandlerMayUseTheChannelsItSelectsOn) {
  auto [tx, rx] = bounded<int>(1);
  ASSERT_TRUE(tx.send(1));
  int total = 0;
  Select sel;
  sel.recv(rx, [&](std::expected<int, RecvError> m) {
    total += *m;
    if (*m < 3) {
      ASSERT_TRUE(tx.try_send(*m + 1));  // the select holds no channel lock here
    }
  });
  for (int i = 0; i < 3; ++i) ASSERT_EQ(sel.wait_timeout(kPrompt), 0u);
  EXPECT_EQ(total, 6);
}

TEST(Select, SelectKeepsItsReceiversConnected) {
  auto [tx, rx] = bounded<int>(1);
  Select sel;
  {
    auto only = std::move(rx);
    sel.recv(only, [&](std::expected<int, RecvError>) {});
  }
  EXPECT_FALSE(tx.is_disconnected());
  { auto gone = std::move(sel); }
  EXPECT_TRUE(tx.is_disconnected());
}

// Consumers that select over the same channels as plain receivers: each message is taken by
// exactly one of them.
TEST(Select, CompetingConsumersTakeEachMessageOnce) {
  constexpr int kPerChannel = 3000;
  auto [a_tx, a_rx] = bounded<int>(2);
  auto [b_tx, b_rx] = bounded<int>(0);
  std::vector<std::atomic<int>> seen_a(kPerChannel), seen_b(kPerChannel);

  auto selecting = [&, a_rx = a_rx, b_rx = b_rx] {
    bool a_open = true, b_open = true;
    Select sel;
    sel.recv(a_rx, [&](std::expected<int, RecvError> m) {
      if (m) {
        ++seen_a[*m];
      } else {
        a_open = false;
      }
    });
    sel.recv(b_rx, [&](std::expected<int, RecvError> m) {
      if (m) {
        ++seen_b[*m];
      } else {
        b_open = false;
      }
    });
    // Once one side is disconnected it stays ready; keep going until both are.
    while (a_open || b_open) sel.wait();
  };
  std::vector<std::thread> consumers;
  consumers.emplace_back(selecting);
  consumers.emplace_back(selecting);
  consumers.emplace_back([&, a_rx = a_rx] {
    while (auto m = a_rx.recv()) ++seen_a[*m];
  });
  consumers.emplace_back([&, b_rx = b_rx] {
    for (;;) {
      auto m = b_rx.recv_timeout(1ms);
      if (m) {
        ++seen_b[*m];
      } else if (m.error() == RecvTimeoutError::Disconnected) {
        return;
      }
    }
  });
  { auto dropped = std::move(a_rx); }
  { auto dropped = std::move(b_rx); }

  std::thread producer_a([tx = std::move(a_tx)] {
    for (int i = 0; i < kPerChannel; ++i) ASSERT_TRUE(tx.send(i));
  });
  std::thread producer_b([tx = std::move(b_tx)] {
    for (int i = 0; i < kPerChannel; ++i) ASSERT_TRUE(tx.send(i));
  });
  producer_a.join();
  producer_b.join();
  for (auto& consumer : consumers) consumer.join();
  for (int i = 0; i < kPerChannel; ++i) {
    ASSERT_EQ(seen_a[i].load(), 1) << "a/" << i;
    ASSERT_EQ(seen_b[i].load(), 1) << "b/" << i;
  }
}

// A select taking from a rendezvous channel races senders whose deadlines run out: a message is
// either taken by the select and reported sent, or reported timed out, never both or neither.
TEST(Select, RendezvousTakeRacesSendDeadlines) {
  constexpr int kCount = 2000;
  auto [tx, rx] = bounded<int>(0);
  auto [quit_tx, quit_rx] = bounded<int>(1);
  std::vector<int> received;
  std::thread selecting([&, rx = std::move(rx), quit_rx = std::move(quit_rx)] {
    bool running = true;
    Select sel;
    sel.recv(rx, [&](std::expected<int, RecvError> m) { received.push_back(*m); });
    sel.recv(quit_rx, [&](std::expected<int, RecvError>) { running = false; });
    while (running) sel.wait_timeout(std::chrono::microseconds(40));
  });
  std::vector<int> sent_ok;
  for (int i = 0; i < kCount; ++i) {
    auto sent = tx.send_timeout(i, std::chrono::microseconds(i % 4 == 0 ? 0 : 25));
    if (sent) {
      sent_ok.push_back(i);
    } else {
      ASSERT_EQ(sent.error().value, i);
    }
  }
  ASSERT_TRUE(quit_tx.send(0));
  selecting.join();
  EXPECT_EQ(received, sent_ok);
  EXPECT_FALSE(sent_ok.empty());
}

// The shape of a background worker: a tick, a registration channel and a stop channel, both
// rendezvous, served by one select loop.
TEST(Select, WorkerLoopWithTickRegistrationAndStop) {
  struct Stop {};
  auto ticks = tick(5ms);
  auto [reg_tx, reg_rx] = bounded<int>(0);
  auto [stop_tx, stop_rx] = bounded<Stop>(0);
  std::atomic<int> tick_count{0};
  std::vector<int> registered;
  std::atomic<bool> stopped{false};

  std::thread worker([&, ticks = std::move(ticks), reg_rx = std::move(reg_rx), stop_rx = std::move(stop_rx)] {
    bool running = true;
    Select sel;
    sel.recv(ticks, [&](std::expected<Instant, RecvError>) { ++tick_count; });
    sel.recv(reg_rx, [&](std::expected<int, RecvError> m) {
      if (m) {
        registered.push_back(*m);
      } else {
        running = false;
      }
    });
    sel.recv(stop_rx, [&](std::expected<Stop, RecvError>) { running = false; });
    while (running) sel.wait();
    stopped = true;
  });
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(reg_tx.send(i));
    if (i % 5 == 0) std::this_thread::sleep_for(6ms);
  }
  const auto deadline = Clock::now() + kPrompt;
  while (tick_count.load() < 3 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(stopped.load());
  ASSERT_TRUE(stop_tx.send(Stop{}));  // returns once the worker took it
  worker.join();
  EXPECT_TRUE(stopped.load());
  EXPECT_GE(tick_count.load(), 3);
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[i] = i;
  EXPECT_EQ(registered, expected);
  // The worker and its receivers are gone: a later stop finds no receiver.
  EXPECT_FALSE(stop_tx.send(Stop{}));
}

}  // namespace
}  // namespace sorvik_utils::channel
