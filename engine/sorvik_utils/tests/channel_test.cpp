/*
 * Checks the channel's contract over bounded, rendezvous (capacity zero) and unbounded channels,
 * and over the receivers made by `tick`, `after` and `never`. Outcomes travel as std::expected
 * values: a failed send carries the message back to its caller, and a receive reports
 * disconnection only once the buffer is drained. The parameterized suites run the same rules on
 * several capacities, while the plain tests cover what is special to one kind. Blocking cases
 * start the operation on another thread, pause so that it can block, trigger the wake-up, and then
 * give the result `kPrompt` to appear. Dropping a handle means moving it into a block-local, which
 * matters because a forgotten copy keeps its side connected.
 */
#include "sorvik_utils/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "prompt.h"

namespace sorvik_utils::channel {
namespace {

using namespace std::chrono_literals;

using test::kPrompt;

using StringRecv = std::expected<std::string, RecvError>;
using StringTryRecv = std::expected<std::string, TryRecvError>;
using StringRecvTimeout = std::expected<std::string, RecvTimeoutError>;

// The buffered and rendezvous flavours share every rule of disconnection; each case runs on all.
struct Flavour {
  // Becomes the suffix of the generated test names, so it must be unique and made of characters
  // that googletest accepts in a name.
  const char* name;
  // A factory and not a channel, because a test disconnects the channel it is given and the next
  // one needs a fresh one.
  std::function<std::pair<Sender<std::string>, Receiver<std::string>>()> make;
  // Tells a test to skip sends made from its own thread: with no buffer and no receiver waiting,
  // such a send would block forever.
  bool rendezvous;
};

// Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Flavour. It makes a failure show the name in place of raw bytes.
void PrintTo(const Flavour& flavour, std::ostream* out) { *out << flavour.name; }

std::vector<Flavour> flavours() {
  return {
      {"bounded1", [] { return bounded<std::string>(1); }, false},
      {"bounded4", [] { return bounded<std::string>(4); }, false},
      {"rendezvous", [] { return bounded<std::string>(0); }, true},
      {"unbounded", [] { return unbounded<std::string>(); }, false},
  };
}

class ChannelFlavour : public testing::TestWithParam<Flavour> {};

INSTANTIATE_TEST_SUITE_P(All, ChannelFlavour, testing::ValuesIn(flavours()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_P(ChannelFlavour, SendAfterLastReceiverGoneFailsAndReturnsTheMessage) {
  auto [tx, rx] = GetParam().make();
  auto rx2 = rx;
  { auto dropped = std::move(rx); }
  if (!GetParam().rendezvous) {
    EXPECT_TRUE(tx.send("still connected"));  // one receiver is left
  }
  EXPECT_FALSE(tx.is_disconnected());
  { auto dropped = std::move(rx2); }
  EXPECT_TRUE(tx.is_disconnected());

  // In `bounded1` the earlier message had taken the only place, yet the three kinds of send below
  // must report the disconnection, not a full channel or a timeout.
  auto sent = tx.send("lost?");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().value, "lost?");
  EXPECT_EQ(sent.error().message(), "sending on a disconnected channel");

  auto tried = tx.try_send("again");
  ASSERT_FALSE(tried);
  EXPECT_TRUE(tried.error().is_disconnected());
  EXPECT_EQ(tried.error().value, "again");

  auto timed = tx.send_timeout("timed", 10ms);
  ASSERT_FALSE(timed);
  EXPECT_TRUE(timed.error().is_disconnected());
  EXPECT_EQ(timed.error().value, "timed");
}

TEST_P(ChannelFlavour, ReceiversDrainBufferedMessagesBeforeDisconnected) {
  auto [tx, rx] = GetParam().make();
  if (!GetParam().rendezvous) {
    ASSERT_TRUE(tx.send("one"));
  }
  auto tx2 = tx;
  { auto dropped = std::move(tx); }
  if (!GetParam().rendezvous) {
    EXPECT_EQ(rx.try_recv(), StringTryRecv("one"));  // tx2 keeps it open
  }
  // The channel is empty but `tx2` still lives, so the answer is Empty and not Disconnected.
  EXPECT_EQ(rx.try_recv(), std::unexpected(TryRecvError::Empty));
  if (!GetParam().rendezvous) {
    ASSERT_TRUE(tx2.send("two"));
  }
  { auto dropped = std::move(tx2); }

  if (!GetParam().rendezvous) {
    EXPECT_EQ(rx.recv(), StringRecv("two"));
  }
  // With the buffer drained and no sender left, the three receive kinds agree, and neither the
  // blocking nor the timed one waits.
  EXPECT_EQ(rx.recv(), std::unexpected(RecvError::Disconnected));
  EXPECT_EQ(rx.try_recv(), std::unexpected(TryRecvError::Disconnected));
  EXPECT_EQ(rx.recv_timeout(10ms), std::unexpected(RecvTimeoutError::Disconnected));
}

TEST_P(ChannelFlavour, BlockedReceiversWakeWhenTheLastSenderGoes) {
  auto [tx, rx] = GetParam().make();
  std::vector<std::future<std::expected<std::string, RecvError>>> blocked;
  for (int i = 0; i < 3; ++i) blocked.push_back(std::async(std::launch::async, [rx = rx] { return rx.recv(); }));
  // Gives the receivers time to block. One that starts late does not break the test, since it
  // finds the channel already disconnected and returns the same error.
  std::this_thread::sleep_for(20ms);
  { auto dropped = std::move(tx); }
  for (auto& result : blocked) {
    ASSERT_EQ(result.wait_for(kPrompt), std::future_status::ready);
    EXPECT_EQ(result.get(), std::unexpected(RecvError::Disconnected));
  }
}

TEST_P(ChannelFlavour, BlockedSendersWakeWhenTheLastReceiverGoes) {
  auto [tx, rx] = GetParam().make();
  // Only the unbounded flavour has no capacity value. The rendezvous flavour reports 0, which is
  // still a value, so it is not skipped.
  if (!rx.capacity()) GTEST_SKIP() << "an unbounded send never blocks";
  // Fills whatever room there is: one message for `bounded1`, four for `bounded4`, and none for
  // the rendezvous flavour, where the first try already fails because no receiver waits.
  while (tx.try_send("filler")) {
  }
  std::vector<std::future<std::expected<void, SendError<std::string>>>> blocked;
  for (int i = 0; i < 3; ++i) {
    blocked.push_back(std::async(std::launch::async, [tx = tx, i] { return tx.send("blocked " + std::to_string(i)); }));
  }
  std::this_thread::sleep_for(20ms);
  { auto dropped = std::move(rx); }
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(blocked[i].wait_for(kPrompt), std::future_status::ready);
    auto sent = blocked[i].get();
    ASSERT_FALSE(sent);
    // Each blocked sender must get its own message back, not that of another waiter.
    EXPECT_EQ(sent.error().value, "blocked " + std::to_string(i));
  }
}

TEST_P(ChannelFlavour, ReceiveDeadlineHoldsOnAnEmptyChannel) {
  auto [tx, rx] = GetParam().make();
  const auto start = Clock::now();
  EXPECT_EQ(rx.recv_timeout(40ms), std::unexpected(RecvTimeoutError::Timeout));
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 40ms);
  EXPECT_LT(waited, 40ms + kPrompt);

  // A deadline already past and a negative timeout both count as an expired wait: they return
  // Timeout at once on an open, empty channel.
  EXPECT_EQ(rx.recv_deadline(Clock::now() - 1s), std::unexpected(RecvTimeoutError::Timeout));
  EXPECT_EQ(rx.recv_timeout(-5ms), std::unexpected(RecvTimeoutError::Timeout));
}

TEST_P(ChannelFlavour, SendDeadlineHoldsWhenNoRoom) {
  auto [tx, rx] = GetParam().make();
  if (!rx.capacity()) GTEST_SKIP() << "an unbounded send never blocks";
  while (tx.try_send("filler")) {
  }
  const auto start = Clock::now();
  auto sent = tx.send_deadline("late", Clock::now() + 40ms);
  const auto waited = Clock::now() - start;
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().is_timeout());
  EXPECT_EQ(sent.error().value, "late");
  EXPECT_EQ(sent.error().message(), "timed out waiting on send operation");
  EXPECT_GE(waited, 40ms);
  EXPECT_LT(waited, 40ms + kPrompt);
  // The timed-out message was not left behind in the channel.
  std::size_t buffered = 0;
  while (rx.try_recv()) ++buffered;
  // Only the fillers may remain: 4 for `bounded4` and 0 for the rendezvous flavour. One more would
  // mean that "late" was queued although its sender was told it had timed out.
  EXPECT_EQ(buffered, *rx.capacity());
}

TEST_P(ChannelFlavour, HugeTimeoutsDoNotOverflow) {
  auto [tx, rx] = GetParam().make();
  // Adding the largest duration to the current time does not fit the clock's range, so the
  // deadline has to be capped. A wrapped sum could lie in the past and end the wait at once.
  auto receiving = std::async(std::launch::async, [rx = rx] { return rx.recv_timeout(Clock::duration::max()); });
  // On the rendezvous flavour this send really waits, until the thread above is ready to take the
  // message.
  ASSERT_TRUE(tx.send_timeout("x", Clock::duration::max()));
  ASSERT_EQ(receiving.wait_for(kPrompt), std::future_status::ready);
  EXPECT_EQ(receiving.get(), StringRecvTimeout("x"));
}

// A handle made without a channel behaves like one whose other side has gone: sends return the
// message in the error, and receives fail without blocking.
TEST(Channel, DefaultHandlesAreDisconnected) {
  Sender<int> tx;
  Receiver<int> rx;
  EXPECT_TRUE(tx.is_disconnected());
  EXPECT_EQ(tx.send(1).error().value, 1);
  EXPECT_TRUE(tx.try_send(2).error().is_disconnected());
  EXPECT_TRUE(tx.send_timeout(3, 1ms).error().is_disconnected());
  EXPECT_EQ(rx.recv(), std::unexpected(RecvError::Disconnected));
  EXPECT_EQ(rx.try_recv(), std::unexpected(TryRecvError::Disconnected));
  EXPECT_EQ(rx.recv_timeout(1ms), std::unexpected(RecvTimeoutError::Disconnected));
}

TEST(Channel, MovedFromHandlesDoNotKeepTheChannelOpen) {
  auto [tx, rx] = bounded<int>(1);
  Sender<int> moved = std::move(tx);
  Sender<int> assigned;
  assigned = std::move(moved);
  EXPECT_FALSE(assigned.is_disconnected());
  assigned = Sender<int>();  // releases the only sender
  // This receive has no deadline, so if `tx` or `moved` still counted as a sender after being
  // moved from, the test would hang here.
  EXPECT_EQ(rx.recv(), std::unexpected(RecvError::Disconnected));
}

TEST(Channel, BoundedKeepsOrderAndCapacity) {
  auto [tx, rx] = bounded<int>(3);
  EXPECT_EQ(tx.capacity(), 3u);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(tx.try_send(i));
  EXPECT_TRUE(tx.is_full());
  EXPECT_EQ(rx.len(), 3u);
  auto full = tx.try_send(9);
  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().is_full());
  // The refusal leaves the three buffered messages alone, and the loop below still reads 0, 1, 2
  // in order.
  EXPECT_EQ(full.error().kind, TrySendError<int>::Full);
  EXPECT_EQ(full.error().value, 9);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rx.recv(), i);
  EXPECT_TRUE(rx.is_empty());
  EXPECT_EQ(rx.try_recv(), std::unexpected(TryRecvError::Empty));
}

TEST(Channel, UnboundedNeverFills) {
  auto [tx, rx] = unbounded<int>();
  EXPECT_EQ(tx.capacity(), std::nullopt);
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(tx.try_send(i));
  EXPECT_EQ(rx.len(), 10000u);
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(rx.recv(), i);
}

// A batch take keeps the order, stops at its limit, leaves what it did not take, and hands over
// messages that wait after the senders went before the channel reads as disconnected.
TEST(Channel, TryRecvManyTakesInOrderUpToItsLimit) {
  for (const std::optional<std::size_t> capacity : {std::optional<std::size_t>(8), std::optional<std::size_t>()}) {
    SCOPED_TRACE(capacity ? "bounded" : "unbounded");
    auto [tx, rx] = capacity ? bounded<int>(*capacity) : unbounded<int>();
    // The leading -1 shows that a batch is appended to what the container already holds and does
    // not replace it.
    std::deque<int> out{-1};
    EXPECT_EQ(rx.try_recv_many(out, 4), 0u);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(tx.try_send(i));
    EXPECT_EQ(rx.try_recv_many(out, 4), 4u);
    EXPECT_EQ(out, (std::deque<int>{-1, 0, 1, 2, 3}));
    { auto dropped = std::move(tx); }
    // Six messages went in and four came out, so 4 and 5 are left. The call asks for four and
    // returns the two there are, although the sender has gone.
    EXPECT_EQ(rx.try_recv_many(out, 4), 2u);
    EXPECT_EQ(out.back(), 5);
    EXPECT_EQ(rx.try_recv_many(out, 4), 0u);
    // A batch count of 0 looks the same for an empty channel and a disconnected one; only a single
    // receive tells them apart.
    EXPECT_EQ(rx.try_recv(), std::unexpected(TryRecvError::Disconnected));
  }
  std::deque<int> none;
  EXPECT_EQ(Receiver<int>().try_recv_many(none, 4), 0u);
}

// Every sender blocked on a full channel gets its room when one take frees several places.
TEST(Channel, TryRecvManyWakesEverySenderItMadeRoomFor) {
  auto [tx, rx] = bounded<int>(2);
  ASSERT_TRUE(tx.try_send(0));
  ASSERT_TRUE(tx.try_send(1));
  std::vector<std::future<bool>> blocked;
  // Both sends find the channel full with 0 and 1 and block, each on its own copy of the sender.
  for (int i = 2; i < 4; ++i) blocked.push_back(std::async(std::launch::async, [tx = tx, i] { return tx.send(i).has_value(); }));
  std::this_thread::sleep_for(20ms);
  std::deque<int> out;
  // One call frees two places, so it has to wake two senders. A single wake-up could leave the
  // other asleep beside a free place.
  EXPECT_EQ(rx.try_recv_many(out, 2), 2u);
  for (auto& sent : blocked) {
    ASSERT_EQ(sent.wait_for(kPrompt), std::future_status::ready);
    EXPECT_TRUE(sent.get());
  }
  // The messages 2 and 3 have refilled both places, in either order.
  EXPECT_EQ(rx.len(), 2u);
}

// The rendezvous channel has no buffer: a batch take takes the one blocked sender's message.
TEST(Rendezvous, TryRecvManyTakesABlockedSendersMessage) {
  auto [tx, rx] = bounded<int>(0);
  auto sending = std::async(std::launch::async, [tx = tx] { return tx.send(7).has_value(); });
  std::deque<int> out;
  // The batch take does not wait, and the sender may not have reached its send yet, so the loop
  // retries until the message shows up or the deadline passes.
  const auto deadline = std::chrono::steady_clock::now() + kPrompt;
  while (out.empty() && std::chrono::steady_clock::now() < deadline) (void)rx.try_recv_many(out, 4);
  EXPECT_EQ(out, std::deque<int>{7});
  EXPECT_TRUE(sending.get());
}

// A unique_ptr cannot be copied, so this compiles only if the message is moved all the way from
// the sender through the hand-over to the result.
TEST(Channel, MoveOnlyMessages) {
  auto [tx, rx] = bounded<std::unique_ptr<int>>(0);
  auto receiving = std::async(std::launch::async, [rx = rx] { return rx.recv(); });
  ASSERT_TRUE(tx.send(std::make_unique<int>(7)));
  auto received = receiving.get();
  ASSERT_TRUE(received);
  EXPECT_EQ(**received, 7);
}

TEST(Channel, BufferedMessagesAreReleasedWhenTheLastReceiverGoes) {
  auto [tx, rx] = bounded<std::shared_ptr<int>>(2);
  auto held = std::make_shared<int>(1);
  ASSERT_TRUE(tx.send(held));
  // One reference is `held` and the other is the copy in the buffer.
  EXPECT_EQ(held.use_count(), 2);
  { auto dropped = std::move(rx); }
  // The buffer is emptied as soon as no receiver can read it, even though `tx` is still alive and
  // keeps the channel itself in being.
  EXPECT_EQ(held.use_count(), 1);
}

TEST(Rendezvous, SendBlocksUntilAReceiverTakesTheMessage) {
  auto [tx, rx] = bounded<int>(0);
  EXPECT_EQ(tx.capacity(), 0u);
  std::atomic<bool> sent{false};
  auto sending = std::async(std::launch::async, [&, tx = tx] {
    auto result = tx.send(42);
    sent = true;
    return result.has_value();
  });
  std::this_thread::sleep_for(50ms);
  // The flag is set only after `send` returns, so false here means that the sender has not got
  // past its send.
  EXPECT_FALSE(sent.load());
  // The message a blocked sender is offering does not count as buffered, so the length stays 0.
  EXPECT_EQ(rx.len(), 0u);
  EXPECT_EQ(rx.recv(), 42);
  ASSERT_EQ(sending.wait_for(kPrompt), std::future_status::ready);
  EXPECT_TRUE(sending.get());
  EXPECT_TRUE(sent.load());
}

TEST(Rendezvous, TrySendNeedsABlockedReceiver) {
  auto [tx, rx] = bounded<int>(0);
  auto nobody = tx.try_send(1);
  ASSERT_FALSE(nobody);
  // With no receiver waiting, a rendezvous channel reads as full and not as disconnected, because
  // a later try may succeed.
  EXPECT_TRUE(nobody.error().is_full());
  EXPECT_EQ(nobody.error().value, 1);

  auto receiving = std::async(std::launch::async, [rx = rx] { return rx.recv(); });
  const auto deadline = Clock::now() + kPrompt;
  bool handed = false;
  // There is no signal for the moment the other thread blocks in `recv`, so the send is retried
  // each millisecond. A failed try delivers nothing, and the receiver gets 2 once.
  while (!handed && Clock::now() < deadline) {
    handed = tx.try_send(2).has_value();
    if (!handed) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(handed);
  EXPECT_EQ(receiving.get(), 2);
}

TEST(Rendezvous, TimedOutSendIsNeverDelivered) {
  // Sends and receives that race their deadlines: every message is either delivered once and
  // reported sent, or reported timed out with the message back, never both or neither.
  auto [tx, rx] = bounded<int>(0);
  constexpr int kCount = 2000;
  std::vector<int> received;
  auto receiving = std::async(std::launch::async, [&, rx = rx] {
    for (;;) {
      auto message = rx.recv_timeout(std::chrono::microseconds(50));
      if (message) {
        // A negative number is the stop signal; the real messages count up from 0.
        if (*message < 0) return;
        received.push_back(*message);
      }
    }
  });
  std::vector<int> sent_ok;
  for (int i = 0; i < kCount; ++i) {
    // Every third send (0, 3, 6 and so on) has no time to wait and succeeds only if a receiver is
    // already there. The others wait 30 µs against receive windows of 50 µs, so that either side
    // can run out first.
    auto sent = tx.send_timeout(i, std::chrono::microseconds(i % 3 == 0 ? 0 : 30));
    if (sent) {
      sent_ok.push_back(i);
    } else {
      ASSERT_TRUE(sent.error().is_timeout());
      ASSERT_EQ(sent.error().value, i);
    }
  }
  // The stop signal is sent without a deadline, so it cannot time out and leave the receiving
  // thread looping.
  ASSERT_TRUE(tx.send(-1));
  receiving.get();
  // Comparing the whole lists catches each kind of mistake: a number only in `received` was
  // delivered but reported as timed out, one only in `sent_ok` was lost, and a repeat was
  // delivered twice.
  EXPECT_EQ(received, sent_ok);
}

// Several producers and consumers on one channel: every message arrives exactly once, and each
// consumer sees each producer's messages in the order they were sent.
class Mpmc : public testing::TestWithParam<std::optional<std::size_t>> {};

// The value 0 selects the rendezvous channel and an empty optional the unbounded one.
INSTANTIATE_TEST_SUITE_P(Capacities, Mpmc,
                         testing::Values(std::optional<std::size_t>(0), std::optional<std::size_t>(1),
                                         std::optional<std::size_t>(16), std::nullopt),
                         [](const auto& p) {
                           return p.param ? "bounded" + std::to_string(*p.param) : std::string("unbounded");
                         });

TEST_P(Mpmc, EveryMessageArrivesExactlyOnce) {
  constexpr int kProducers = 4;
  constexpr int kConsumers = 4;
  constexpr int kPerProducer = 3000;
  auto [tx, rx] = GetParam() ? bounded<std::pair<int, int>>(*GetParam()) : unbounded<std::pair<int, int>>();

  std::vector<std::future<std::vector<std::pair<int, int>>>> consumers;
  for (int c = 0; c < kConsumers; ++c) {
    consumers.push_back(std::async(std::launch::async, [rx = rx, c] {
      std::vector<std::pair<int, int>> got;
      for (;;) {
        // Mix the receive kinds so each one races the others.
        std::expected<std::pair<int, int>, RecvError> message;
        // Even consumers block without limit, while odd ones wake every millisecond and try again.
        // Both end with the same RecvError, so one check below serves them all.
        if (c % 2 == 0) {
          message = rx.recv();
        } else {
          auto timed = rx.recv_timeout(1ms);
          if (!timed && timed.error() == RecvTimeoutError::Timeout) continue;
          message =
              timed ? std::expected<std::pair<int, int>, RecvError>(*timed) : std::unexpected(RecvError::Disconnected);
        }
        if (!message) return got;
        got.push_back(*message);
      }
    }));
  }
  { auto local_rx = std::move(rx); }
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([tx = tx, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        if (p % 2 == 0) {
          ASSERT_TRUE(tx.send({p, i}));
        } else {
          // A timed send that expires hands the message back, and the producer retries with that
          // returned value. If a timed-out message had also been delivered, the retry would make
          // its count 2.
          std::pair<int, int> message{p, i};
          for (;;) {
            auto sent = tx.send_timeout(message, 1ms);
            if (sent) break;
            ASSERT_TRUE(sent.error().is_timeout());
            message = sent.error().value;
          }
        }
      }
    });
  }
  { auto dropped = std::move(tx); }
  // The main thread's sender is already dropped, and each producer's copy dies with its thread.
  // After the last join the channel is disconnected, which is what lets the consumers return their
  // lists.
  for (auto& producer : producers) producer.join();

  std::vector<std::vector<int>> seen(kProducers, std::vector<int>(kPerProducer, 0));
  for (auto& consumer : consumers) {
    // Order is promised only within one consumer, so the last seen numbers start afresh for each.
    // A consumer may see 0, 3, 7 from one producer while others take the rest, but 7 before 3
    // would fail.
    std::vector<int> last(kProducers, -1);
    for (auto [p, i] : consumer.get()) {
      ++seen[p][i];
      EXPECT_GT(i, last[p]) << "producer " << p << " reordered";
      last[p] = i;
    }
  }
  for (int p = 0; p < kProducers; ++p) {
    // This covers all 12000 messages: 0 means lost, 2 or more means delivered twice.
    for (int i = 0; i < kPerProducer; ++i) ASSERT_EQ(seen[p][i], 1) << "message " << p << "/" << i;
  }
}

TEST(Tick, FirstTickComesOnePeriodAfterCreation) {
  const auto created = Clock::now();
  auto ticks = tick(30ms);
  EXPECT_EQ(ticks.try_recv(), std::unexpected(TryRecvError::Empty));
  auto first = ticks.recv();
  ASSERT_TRUE(first);
  // The message is the instant the tick fell due, not the time it was taken, so it lies between
  // one period after creation and now.
  EXPECT_GE(*first, created + 30ms);
  EXPECT_GE(Clock::now(), *first);
  EXPECT_LT(Clock::now() - created, 30ms + kPrompt);
}

TEST(Tick, MissedTicksDoNotPileUp) {
  const auto period = 20ms;
  auto ticks = tick(period);
  std::this_thread::sleep_for(period * 5 + 5ms);  // five ticks fall due meanwhile
  // Ticks fell due at 20, 40, 60, 80 and 100 ms, but only one waits.
  EXPECT_EQ(ticks.len(), 1u);
  const auto before_take = Clock::now();
  auto late = ticks.try_recv();
  ASSERT_TRUE(late);
  // The take happens at 105 ms or later and the tick carries about 20 ms, which is below 105 - 60
  // = 45. A tick stamped with the latest due time, 100, would fail.
  EXPECT_LT(*late, before_take - period * 3) << "the late tick carries the instant it first fell due";
  EXPECT_EQ(ticks.try_recv(), std::unexpected(TryRecvError::Empty)) << "a missed tick was kept";
  EXPECT_EQ(ticks.len(), 0u);
  // The next one falls due a period after the late one was taken, not at the missed due times.
  auto next = ticks.recv();
  ASSERT_TRUE(next);
  // The schedule restarts from the take: a take at 105 ms gives the next tick at 125 ms or later,
  // where the old grid would have given 120.
  EXPECT_GE(*next, before_take + period);
  EXPECT_GE(Clock::now(), before_take + period);
}

TEST(Tick, KeepsItsPeriodWhenTheReceiverKeepsUp) {
  const auto period = 15ms;
  auto ticks = tick(period);
  auto previous = *ticks.recv();
  for (int i = 0; i < 4; ++i) {
    auto next = *ticks.recv();
    // The gap is measured between due instants, so delays in waking this thread do not shorten it.
    EXPECT_GE(next - previous, period);
    previous = next;
  }
}

TEST(Tick, RecvTimeoutShorterThanThePeriodTimesOut) {
  auto ticks = tick(10s);
  EXPECT_EQ(ticks.recv_timeout(20ms), std::unexpected(RecvTimeoutError::Timeout));
}

TEST(Tick, RejectsAPeriodThatIsNotPositive) {
  EXPECT_THROW(tick(0ms), std::invalid_argument);
  EXPECT_THROW(tick(-1ms), std::invalid_argument);
}

TEST(After, DeliversOnceThenNothing) {
  const auto created = Clock::now();
  auto timer = after(20ms);
  EXPECT_EQ(timer.try_recv(), std::unexpected(TryRecvError::Empty));
  auto fired = timer.recv();
  ASSERT_TRUE(fired);
  EXPECT_GE(*fired, created + 20ms);
  // A spent timer reads as empty and not as disconnected, so the error does not tell a caller that
  // nothing more will come.
  EXPECT_EQ(timer.try_recv(), std::unexpected(TryRecvError::Empty));
  EXPECT_EQ(timer.recv_timeout(20ms), std::unexpected(RecvTimeoutError::Timeout));
}

TEST(Never, NeverDeliversNorDisconnects) {
  auto nothing = never<std::string>();
  EXPECT_EQ(nothing.try_recv(), std::unexpected(TryRecvError::Empty));
  const auto start = Clock::now();
  EXPECT_EQ(nothing.recv_timeout(20ms), std::unexpected(RecvTimeoutError::Timeout));
  EXPECT_GE(Clock::now() - start, 20ms);
  // It reports a capacity of 0 and not an empty optional, so it does not pass for an unbounded
  // channel.
  EXPECT_EQ(nothing.capacity(), 0u);
}

// The texts are compared word for word, so rewording a message means changing it here and in the
// send tests above that check `message()`.
TEST(ChannelErrors, DisplayTexts) {
  EXPECT_EQ(to_string(RecvError::Disconnected), "receiving on an empty and disconnected channel");
  EXPECT_EQ(to_string(TryRecvError::Empty), "receiving on an empty channel");
  EXPECT_EQ(to_string(RecvTimeoutError::Timeout), "timed out waiting on receive operation");
  EXPECT_EQ(to_string(SendError<int>{1}), "sending on a disconnected channel");
  EXPECT_EQ(to_string(TrySendError<int>{TrySendErrorKind::Full, 1}), "sending on a full channel");
}

}  // namespace
}  // namespace sorvik_utils::channel
