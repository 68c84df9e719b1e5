/*
 * Exercises the ring channel, whose send does not wait for room: a send into a full ring succeeds
 * and hands the oldest item back in its result, while a send with no receiver left fails and
 * returns the new item. Ledger and Token make ownership countable, so the threaded tests can prove
 * that an item ends in one place and is released once. Tests end one side by moving its handle
 * into a block-local that dies at the brace. Receivers then drain what is buffered before they see
 * the disconnection, and that is what lets the consumer threads finish and be joined.
 */
#include "sorvik_utils/channel/ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "prompt.h"

namespace sorvik_utils::channel {
namespace {

using namespace std::chrono_literals;

using test::kPrompt;

// Stands for a resource that must be released exactly once (a port right): every live token is
// counted, and each id records how often it was released.
class Ledger {
 public:
  // The counters start at zero and their number is fixed here, because atomics cannot be moved by
  // a growing vector. Token ids must therefore stay below this size.
  explicit Ledger(std::size_t ids) : releases_(ids) {}
  std::atomic<int> live{0};
  std::atomic<int>& releases(std::size_t id) { return releases_[id]; }
  std::size_t size() const { return releases_.size(); }

 private:
  std::vector<std::atomic<int>> releases_;
};

class Token {
 public:
  Token(Ledger& ledger, std::size_t id) : ledger_(&ledger), id_(id) { ledger_->live.fetch_add(1); }
  // The moved-from token gives up its ledger pointer, so its destructor counts nothing. One
  // logical token stays one live count and one release however often the ring moves it.
  Token(Token&& other) noexcept : ledger_(std::exchange(other.ledger_, nullptr)), id_(other.id_) {}
  Token& operator=(Token&&) = delete;
  ~Token() {
    if (!ledger_) return;
    ledger_->releases(id_).fetch_add(1);
    ledger_->live.fetch_sub(1);
  }
  std::size_t id() const { return id_; }

 private:
  Ledger* ledger_;
  std::size_t id_;
};

TEST(Ring, AFullRingHandsTheOldestBackAndKeepsTheNewest) {
  struct Case {
    std::size_t capacity;
    std::vector<int> sent;
    std::vector<int> displaced;
    std::vector<int> received;
  };
  // With capacity 3 and sends 1 to 5, the first three fill the ring, 4 pushes out 1 and 5 pushes
  // out 2, which leaves 3, 4, 5 to receive.
  const std::vector<Case> cases = {
      {1, {1}, {}, {1}},
      {1, {1, 2, 3}, {1, 2}, {3}},
      {3, {1, 2, 3}, {}, {1, 2, 3}},
      {3, {1, 2, 3, 4, 5}, {1, 2}, {3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    auto [tx, rx] = ring<int>(c.capacity);
    std::vector<int> displaced;
    for (int value : c.sent) {
      auto sent = tx.send(value);
      ASSERT_TRUE(sent);
      // The result has two layers: the expected tells whether a receiver exists, and the optional
      // inside it holds an item only when one was displaced.
      if (*sent) displaced.push_back(**sent);
    }
    EXPECT_EQ(displaced, c.displaced);
    EXPECT_EQ(tx.len(), c.received.size());
    std::vector<int> received;
    while (auto value = rx.try_recv()) received.push_back(*value);
    EXPECT_EQ(received, c.received);
  }
}

TEST(Ring, ASendWithNoReceiverFailsAndHandsItsItemBackToBeReleased) {
  Ledger ledger(2);
  auto [tx, rx] = ring<Token>(1);
  // The ring was empty, so nothing is displaced and token 0 stays buffered after the temporary
  // result is gone.
  ASSERT_TRUE(tx.send(Token(ledger, 0)));
  EXPECT_FALSE(tx.is_disconnected());
  { auto dropped = std::move(rx); }
  EXPECT_TRUE(tx.is_disconnected());
  EXPECT_EQ(ledger.releases(0), 1) << "the buffered item goes with the last receiver";

  auto sent = tx.send(Token(ledger, 1));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().value.id(), 1u);
  // The refused token lives in the error, so it is not released until that result is destroyed.
  EXPECT_EQ(ledger.releases(1), 0);
  { auto released = std::move(sent); }
  // The token left behind in `sent` has no ledger any more, so the count stays at 1 when `sent`
  // itself is destroyed.
  EXPECT_EQ(ledger.releases(1), 1);
  EXPECT_EQ(ledger.live, 0);
}

TEST(Ring, ReceiversDrainThenEndOnceEverySenderIsGone) {
  auto [tx, rx] = ring<std::string>(2);
  auto tx2 = tx;
  ASSERT_TRUE(tx.send("a"));
  ASSERT_TRUE(tx2.send("b"));
  { auto dropped = std::move(tx); }
  EXPECT_EQ(rx.try_recv().value(), "a") << "one sender is left";
  { auto dropped = std::move(tx2); }
  // No sender is left, but "b" was buffered before that and must still arrive ahead of the error.
  EXPECT_EQ(rx.recv().value(), "b");
  EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Disconnected);
}

TEST(Ring, ABlockedReceiverWakesForASendAndForTheLastSenderGoing) {
  auto [tx, rx] = ring<int>(1);
  std::thread sender([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    // The pauses give the main thread time to block first, once before the item and once before
    // the disconnection.
    ASSERT_TRUE(tx.send(7));
    std::this_thread::sleep_for(20ms);
    auto dropped = std::move(tx);
  });
  EXPECT_EQ(rx.recv_timeout(kPrompt).value(), 7);
  EXPECT_EQ(rx.recv_timeout(kPrompt).error(), RecvTimeoutError::Disconnected);
  sender.join();
}

TEST(Ring, AnEmptyRingTimesOutAndAnEmptyHandleIsDisconnected) {
  auto [tx, rx] = ring<int>(1);
  EXPECT_EQ(rx.recv_timeout(10ms).error(), RecvTimeoutError::Timeout);
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
  EXPECT_EQ(rx.capacity(), std::optional<std::size_t>(1));

  // A default-made sender belongs to no ring: it reports zero capacity and its send fails instead
  // of waiting or crashing.
  RingSender<int> empty;
  EXPECT_TRUE(empty.is_disconnected());
  EXPECT_FALSE(empty.send(1));
  EXPECT_EQ(empty.capacity(), 0u);
}

// Zero does not mean a rendezvous here, as it does for `bounded`; construction throws.
TEST(Ring, CapacityZeroIsRefused) { EXPECT_THROW(ring<int>(0), std::invalid_argument); }

TEST(Ring, SelectWaitsOnARingReceiver) {
  auto [tx, rx] = ring<int>(1);
  int got = 0;
  Select select;
  select.recv(rx, [&](std::expected<int, RecvError> value) { got = value.value(); });
  std::thread sender([&tx] {
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(tx.send(5));
  });
  // The result is the index of the operation that ran, and the ring's receiver was registered
  // first, hence 0.
  EXPECT_EQ(select.wait_timeout(kPrompt), std::optional<std::size_t>(0));
  EXPECT_EQ(got, 5);
  sender.join();
}

// Several receivers share the items: each item is taken by one receiver or handed back to the
// sender, never both and never twice.
TEST(Ring, EachItemGoesToOneReceiverOrBackToTheSender) {
  constexpr std::size_t kItems = 20000;
  constexpr int kReceivers = 3;
  Ledger ledger(kItems);
  std::vector<std::atomic<int>> taken(kItems);
  auto [tx, rx] = ring<Token>(2);
  std::vector<std::thread> receivers;
  for (int r = 0; r < kReceivers; ++r) {
    // Each thread owns a copy of the receiver. Once the original is dropped below, these copies
    // alone keep the ring connected while the sends run.
    receivers.emplace_back([&taken, rx = rx] {
      while (auto token = rx.recv()) taken[token->id()].fetch_add(1);
    });
  }
  { auto dropped = std::move(rx); }
  std::vector<std::atomic<int>> handed_back(kItems);
  for (std::size_t id = 0; id < kItems; ++id) {
    auto sent = tx.send(Token(ledger, id));
    ASSERT_TRUE(sent);
    if (*sent) handed_back[(*sent)->id()].fetch_add(1);
  }
  { auto dropped = std::move(tx); }
  // Joining first makes the counters final: a receiver leaves its loop only after the ring is
  // drained and the sender gone.
  for (auto& receiver : receivers) receiver.join();
  for (std::size_t id = 0; id < kItems; ++id) {
    ASSERT_EQ(taken[id] + handed_back[id], 1) << id;
    ASSERT_EQ(ledger.releases(id), 1) << id;
  }
  EXPECT_EQ(ledger.live, 0);
}

// The hand-over's shape: a producer that never waits and a consumer slower than it. Every item
// is released exactly once, whether displaced, received, or left in the ring at the end.
TEST(Ring, FastProducerSlowConsumerReleasesEveryItemExactlyOnce) {
  constexpr std::size_t kItems = 5000;
  Ledger ledger(kItems);
  auto [tx, rx] = ring<Token>(1);
  std::atomic<std::size_t> received{0};
  std::thread consumer([&received, rx = std::move(rx)] {
    // The token lives through the sleep and is released at the end of the iteration, so the
    // producer keeps sending while it is held.
    while (auto token = rx.recv()) {
      received.fetch_add(1);
      std::this_thread::sleep_for(50us);
    }
  });
  std::size_t displaced = 0;
  for (std::size_t id = 0; id < kItems; ++id) {
    auto sent = tx.send(Token(ledger, id));
    ASSERT_TRUE(sent);
    if (*sent) ++displaced;  // released here, on the producer's thread
  }
  { auto dropped = std::move(tx); }
  consumer.join();
  // The consumer drained the ring before its loop ended, so no item is left outside these two
  // counts.
  EXPECT_EQ(received + displaced, kItems);
  // Receiving all 5000 items would take at least 250 ms of sleep at 50 µs each, far longer than a
  // producer that never waits should need.
  EXPECT_GT(displaced, 0u) << "the consumer should have fallen behind";
  for (std::size_t id = 0; id < kItems; ++id) ASSERT_EQ(ledger.releases(id), 1) << id;
  EXPECT_EQ(ledger.live, 0);
}

}  // namespace
}  // namespace sorvik_utils::channel
