// Races between a wake-up and the waiter it is meant for: deadlines that expire while a message
// is handed over, waiters that return (and are destroyed) right after being woken, and
// disconnection while a Select sleeps. Each loop is bounded; a lost wake-up shows as a wait that
// does not end within kPrompt.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sorvik_utils/channel.h"
#include "prompt.h"

namespace sorvik_utils::channel {
namespace {

using namespace std::chrono_literals;

using test::kPrompt;

class Wakeup : public testing::TestWithParam<std::optional<std::size_t>> {
 protected:
  std::pair<Sender<int>, Receiver<int>> make() const {
    return GetParam() ? bounded<int>(*GetParam()) : unbounded<int>();
  }
};

INSTANTIATE_TEST_SUITE_P(Capacities, Wakeup,
                         testing::Values(std::optional<std::size_t>(0), std::optional<std::size_t>(1),
                                         std::optional<std::size_t>(4), std::nullopt),
                         [](const auto& p) {
                           return p.param ? "bounded" + std::to_string(*p.param) : std::string("unbounded");
                         });

// Deadlines of 0-40 us on both ends land on every step of a hand-off. A message is delivered at
// most once, exactly when its send reported success, in order; the blocking receives at the end
// would hang on a lost wake-up.
TEST_P(Wakeup, DeadlinesRacingHandOffsLoseAndDuplicateNothing) {
  constexpr int kCount = 3000;
  auto [tx, rx] = make();
  auto receiving = std::async(std::launch::async, [rx = std::move(rx)] {
    std::minstd_rand rng(7);
    std::vector<int> got;
    for (int round = 0;; ++round) {
      if (round % 4 == 3) {
        auto message = rx.recv();
        if (!message) return got;
        got.push_back(*message);
        continue;
      }
      auto message = rx.recv_timeout(std::chrono::microseconds(rng() % 40));
      if (!message && message.error() == RecvTimeoutError::Disconnected) return got;
      if (message) got.push_back(*message);
    }
  });
  std::minstd_rand rng(11);
  std::vector<int> delivered;
  for (int i = 0; i < kCount; ++i) {
    auto sent = tx.send_timeout(i, std::chrono::microseconds(rng() % 40));
    if (sent) {
      delivered.push_back(i);
      continue;
    }
    ASSERT_TRUE(sent.error().is_timeout());
    ASSERT_EQ(sent.error().value, i);
  }
  { auto dropped = std::move(tx); }
  ASSERT_EQ(receiving.wait_for(kPrompt * 4), std::future_status::ready) << "a receiver missed its wake-up";
  EXPECT_EQ(receiving.get(), delivered);
}

// Each wait registers a fresh signal that a sender may still be notifying when the wait has
// already returned through the other channel or its deadline; under the sanitizers a signal
// destroyed too early is a use after free. Every message is still taken exactly once.
TEST_P(Wakeup, SelectReturningWhileBeingNotifiedTakesEveryMessageOnce) {
  constexpr int kPerSender = 2000;
  auto [a_tx, a_rx] = make();
  auto [b_tx, b_rx] = make();
  auto feed = [](Sender<int> tx, int base) {
    for (int i = 0; i < kPerSender; ++i) ASSERT_TRUE(tx.send(base + i));
  };
  std::thread a_feed(feed, std::move(a_tx), 0);
  std::thread b_feed(feed, std::move(b_tx), kPerSender);

  std::vector<int> seen(2 * kPerSender, 0);
  bool a_closed = false;
  bool b_closed = false;
  auto taker = [&](bool& closed) {
    return [&](std::expected<int, RecvError> m) {
      if (m) {
        ++seen[*m];
      } else {
        closed = true;
      }
    };
  };
  Select sel;
  sel.recv(a_rx, taker(a_closed));
  sel.recv(b_rx, taker(b_closed));
  std::minstd_rand rng(3);
  // A disconnected operation stays ready, but the choice among ready ones is random, so the
  // other channel is still drained.
  while (!a_closed || !b_closed) (void)sel.wait_timeout(std::chrono::microseconds(rng() % 20));
  a_feed.join();
  b_feed.join();
  for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], 1) << "message " << i;
}

// The last sender goes at some point of the Select's look-then-sleep; the wait always ends, with
// the disconnection, whichever side of the sleep it lands on.
TEST_P(Wakeup, SelectSleepingWhenTheLastSenderGoesWakesDisconnected) {
  for (int round = 0; round < 300; ++round) {
    auto [tx, rx] = make();
    auto [idle_tx, idle_rx] = unbounded<std::string>();
    std::optional<RecvError> ended;
    Select sel;
    const std::size_t watched = sel.recv(rx, [&](std::expected<int, RecvError> m) {
      if (!m) ended = m.error();
    });
    sel.recv(idle_rx, [](std::expected<std::string, RecvError>) { FAIL() << "idle channel chosen"; });
    // Yields a varying number of times so the drop lands before, during and after the look.
    std::thread dropper([tx = std::move(tx), yields = round % 8]() mutable {
      for (int i = 0; i < yields; ++i) std::this_thread::yield();
      auto dropped = std::move(tx);
    });
    auto waited = std::async(std::launch::async, [&] { return sel.wait(); });
    ASSERT_EQ(waited.wait_for(kPrompt), std::future_status::ready) << "round " << round;
    EXPECT_EQ(waited.get(), watched);
    EXPECT_EQ(ended, RecvError::Disconnected);
    dropper.join();
  }
}

// The message may lead the receiving side to drop the very end it came through (a queue released
// by its own task) while the send is still waking it: the send must not touch that end, nor a
// channel freed with it, once the message is in. Each round's receiver drops the sender and, with
// it, the last handles but the sending call's own.
TEST_P(Wakeup, AReceiverDroppingTheSenderItWasWokenFromLeavesTheSendWhole) {
  for (int round = 0; round < 300; ++round) {
    auto [sender, receiver] = make();
    auto owned = std::make_unique<Sender<int>>(std::move(sender));
    Sender<int>* const sending = owned.get();
    std::thread taker([&owned, receiver = std::move(receiver)]() mutable {
      ASSERT_TRUE(receiver.recv_timeout(kPrompt).has_value());
      owned.reset();
      receiver = Receiver<int>();
    });
    EXPECT_TRUE(sending->send(round).has_value());
    taker.join();
    EXPECT_EQ(owned, nullptr);
  }
}

}  // namespace
}  // namespace sorvik_utils::channel
