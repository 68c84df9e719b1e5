/*
 * Tests how written keypaths travel from a notifier to its observers. Each observer registers a
 * prefix and has a bounded queue of its own; notify puts one shared event into each queue whose
 * prefix matches, and the consumer takes it out by waiting, with a timeout or without blocking.
 * Filtered and multi observers are built on top of plain ones. Dropping an observer only
 * disconnects it, and a later notification or registration clears its entry.
 */
#include "sorvik_runtime/sorvik_runtime_core/observe/notifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "sorvik_runtime/sorvik_runtime_core/observe.h"
#include "sorvik_utils/log.h"

namespace sorvik_runtime_core::observe {
namespace {

using namespace std::chrono_literals;

// The value defaults to "1" because most tests look at the keypath alone.
Event ev(std::string k, std::string v = "1") { return Event{std::move(k), std::move(v)}; }

// Takes what is queued now without waiting and returns the keypaths in order of arrival. The queue
// is empty afterwards.
std::vector<std::string> drain(Observer& o) {
  std::vector<std::string> keys;
  while (auto e = o.try_next()) keys.push_back((*e)->keypath);
  return keys;
}

// Prefixes are compared byte by byte and not by the dotted parts: "a.b" also receives "a.bc". The
// empty prefix receives everything, even the empty keypath, and a prefix longer than the keypath
// receives nothing.
TEST(Notifier, BytePrefixMatching) {
  struct Case {
    std::string prefix;
    std::vector<std::string> received;
  };
  const std::vector<std::string> written = {"a", "a.b", "a.b.c", "a.bc", "a.c", "ab", ""};
  const Case cases[] = {
      {"a.b", {"a.b", "a.b.c", "a.bc"}},
      {"", written},
      {"a", {"a", "a.b", "a.b.c", "a.bc", "a.c", "ab"}},
      {"a.b.c.d", {}},
  };
  for (const auto& c : cases) {
    // A new notifier for each case, so no observer of an earlier prefix takes part.
    Notifier n;
    auto o = n.register_observer(c.prefix);
    for (const auto& k : written) n.notify(ev(k));
    EXPECT_EQ(drain(o), c.received) << c.prefix;
  }
}

TEST(Notifier, EveryObserverOfAPrefixGetsTheSameSharedEvent) {
  Notifier n;
  auto first = n.register_observer("x");
  auto second = n.register_observer("x");
  n.notify(ev("x.y", "42"));
  auto a = first.try_next();
  auto b = second.try_next();
  ASSERT_TRUE(a && b);
  // Compares the pointers, not the contents: the event exists once, however many observers hold
  // it.
  EXPECT_EQ(a->get(), b->get());
  EXPECT_TRUE(*a == ev("x.y", "42"));
  EXPECT_FALSE(*a == ev("x.y", "43"));
}

TEST(Notifier, FullQueueDropsAfterTheOfferWaitAndRecovers) {
  Notifier n;
  auto stalled = n.register_observer("");
  auto live = n.register_observer("");
  // Fills the queue of the stalled observer to the last place. The live one is read after each
  // event, so it stays empty and cannot be the cause of the wait below.
  for (std::size_t i = 0; i < notifier::kQueueCapacity; ++i) {
    n.notify(ev("k" + std::to_string(i)));
    ASSERT_TRUE(live.try_next().has_value());
  }
  sorvik_utils::log::ScopedCapture capture;
  auto start = std::chrono::steady_clock::now();
  // With one queue full, this call blocks the writer for at least 100 ms before it gives up on
  // that observer and logs a warning.
  n.notify(ev("overflow"));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 100ms);
  EXPECT_EQ(capture.count("dropping event, observer took too long to catch it"), 1u);
  EXPECT_EQ(capture.records().at(0).level, sorvik_utils::log::Level::Warn);
  ASSERT_TRUE(live.try_next().has_value()) << "the other observer loses nothing";

  // The queue holds exactly its capacity, so the overflowing event was discarded and no older one
  // made room for it.
  EXPECT_EQ(drain(stalled).size(), notifier::kQueueCapacity);
  n.notify(ev("after"));
  EXPECT_EQ(drain(stalled), std::vector<std::string>{"after"});
  // Losing an event does not unregister the slow observer; once drained, it received the next
  // event as usual.
  EXPECT_EQ(n.registered(""), 2u);
}

// A disconnected observer is noticed when an event is offered to it, so its entry survives until a
// matching keypath is notified.
TEST(Notifier, DroppedObserverIsSweptByTheNextMatchingNotification) {
  Notifier n;
  std::optional<Observer> gone = n.register_observer("p");
  gone.reset();
  sorvik_utils::log::ScopedCapture capture;
  n.notify(ev("other"));
  EXPECT_EQ(n.registered("p"), 1u) << "a keypath that does not match leaves it";
  n.notify(ev("p.x"));
  EXPECT_EQ(n.registered("p"), 0u);
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, sorvik_utils::log::Level::Info);
  EXPECT_TRUE(records[0].message.starts_with("disconnected observer (id "));
  EXPECT_TRUE(records[0].message.ends_with(") scheduled for dropping"));
  // The id changes from run to run, so the check fixes only its length, 36 characters, on top of
  // the constant text.
  EXPECT_EQ(records[0].message.size(), std::string("disconnected observer (id ) scheduled for dropping").size() + 36);
}

// Covers prefixes that are seldom notified. Each round drops its observer at the end, and the next
// registration clears it, so at most the last one remains. Registering under an unrelated prefix
// clears that one too.
TEST(Notifier, DroppedObserverIsSweptWhenAnotherRegisters) {
  Notifier n;
  for (int i = 0; i < 3; ++i) {
    auto o = n.register_observer("rarely.written");
  }
  EXPECT_LE(n.registered("rarely.written"), 1u);
  auto other = n.register_observer("elsewhere");
  EXPECT_EQ(n.registered("rarely.written"), 0u);
}

// Events queued before the notifier went away are still delivered. After them the closed queue
// reports its end at once, so the 10 s timeout must return in under 1 s.
TEST(Notifier, ConsumerOutlivesTheNotifier) {
  std::optional<Notifier> n(std::in_place);
  auto o = n->register_observer("");
  n->notify(ev("a"));
  n->notify(ev("b"));
  n.reset();
  EXPECT_EQ((*o.next())->keypath, "a");
  EXPECT_EQ((*o.next_timeout(1s))->keypath, "b");
  EXPECT_FALSE(o.next().has_value());
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(o.next_timeout(10s).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// With a zero timeout a plain observer still takes an event that is already queued, but a filtered
// one returns nothing, even though its event is waiting and its filter accepts everything.
TEST(Observers, ZeroTimeouts) {
  Notifier n;
  auto plain = n.register_observer("");
  FilteredObserver filtered(n.register_observer(""), [](const Event&) { return true; });
  n.notify(ev("a"));
  EXPECT_TRUE(plain.next_timeout(0ns).has_value());
  EXPECT_FALSE(filtered.next_timeout(0ns).has_value());
  EXPECT_FALSE(plain.next_timeout(0ns).has_value());
}

// The writer sends a rejected event about every 2 ms, so the queue is hardly ever quiet. If each
// rejected event restarted the timeout, the call would not return while the writer runs; the upper
// bound shows that the 50 ms cover the whole call.
TEST(Observers, FilteredTimeoutDiscardsRejectedEventsWithinTheTimeout) {
  Notifier n;
  FilteredObserver filtered(n.register_observer(""), [](const Event& e) { return e.keypath == "yes"; });
  std::atomic<bool> done = false;
  std::thread writer([&] {
    while (!done) {
      n.notify(ev("no"));
      std::this_thread::sleep_for(2ms);
    }
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(filtered.next_timeout(50ms).has_value());
  auto took = std::chrono::steady_clock::now() - start;
  // Has to come before the join, because the writer loops until it sees the flag.
  done = true;
  writer.join();
  EXPECT_GE(took, 50ms);
  EXPECT_LT(took, 500ms);
}

TEST(Observers, TryIterYieldsAcceptedInOrderAndEmptiesTheQueue) {
  Notifier n;
  FilteredObserver filtered(n.register_observer(""), [](const Event& e) { return e.value == "keep"; });
  for (auto [k, v] : {std::pair{"1", "keep"}, {"2", "drop"}, {"3", "keep"}, {"4", "drop"}}) n.notify(ev(k, v));
  auto it = filtered.try_iter();
  std::vector<std::string> got;
  while (auto e = it.next()) got.push_back((*e)->keypath);
  EXPECT_EQ(got, (std::vector<std::string>{"1", "3"}));
  // The rejected events 2 and 4 were taken out by the iteration as well, so nothing is left
  // behind.
  EXPECT_FALSE(filtered.next_timeout(1ms).has_value());
  EXPECT_FALSE(filtered.try_iter().next().has_value());
}

// A minimal root that gives the same keys for every origin. It keeps only a reference to the
// notifier, which therefore has to outlive it.
class Root : public Observe {
 public:
  Root(Notifier& n, std::vector<std::string> keys) : n_(n), keys_(std::move(keys)) {}
  std::vector<std::string> synced_keys(sync::Origin) const override { return keys_; }
  Observer observe() const override { return n_.register_observer(""); }
  Observer observe_key(std::string_view key) const override { return n_.register_observer(key); }

 private:
  Notifier& n_;
  std::vector<std::string> keys_;
};

// Synced keys are compared in full, unlike prefixes: "video.fps.max" begins with a synced key and
// is still left out. An empty key list accepts nothing, not everything.
TEST(Observers, ObserveSyncedMatchesWholeKeypaths) {
  Notifier n;
  Root root(n, {"video.fps", "user.name"});
  auto synced = root.observe_synced(sync::Origin::Server);
  Root none(n, {});
  auto nothing = none.observe_synced(sync::Origin::Either);
  for (const char* k : {"video.fps", "video.fps.max", "video", "user.name"}) n.notify(ev(k));
  auto it = synced.try_iter();
  std::vector<std::string> got;
  while (auto e = it.next()) got.push_back((*e)->keypath);
  EXPECT_EQ(got, (std::vector<std::string>{"video.fps", "user.name"}));
  EXPECT_FALSE(nothing.try_iter().next().has_value());
}

// The result has two layers: the outer one is an error when there is no observer to wait on, the
// inner one is empty when the queue has ended. Indexes follow the order in which observers were
// added.
TEST(Observers, MultiObserverTagsEventsWithTheirIndex) {
  Notifier n;
  MultiObserver multi;
  EXPECT_FALSE(multi.next().has_value()) << "no observer added: an error, not a wait";
  EXPECT_EQ(multi.add_observer(n.register_observer("a")), 0u);
  EXPECT_EQ(multi.add_observer(n.register_observer("b")), 1u);
  EXPECT_EQ(multi.add_observer(n.register_observer("c")), 2u);
  n.notify(ev("b.1"));
  auto got = multi.next();
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ((*got)->first, 1u);
  EXPECT_EQ((*got)->second->keypath, "b.1");
  n.notify(ev("c.1"));
  n.notify(ev("a.1"));
  // With two queues ready, either may be chosen first, so the indexes are gathered in a set.
  std::set<std::size_t> seen;
  for (int i = 0; i < 2; ++i) seen.insert((*multi.next())->first);
  EXPECT_EQ(seen, (std::set<std::size_t>{0, 2}));
}

// The notifier is destroyed while its observer lives on in the multi observer. The closed queue
// counts as ready, so next returns an empty inner value instead of blocking.
TEST(Observers, MultiObserverEndsWhenTheChosenQueueIsClosed) {
  MultiObserver multi;
  {
    Notifier gone;
    multi.add_observer(gone.register_observer(""));
  }
  auto got = multi.next();
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());
}

// Three writers notify while another thread registers and drops short-lived observers, so entries
// are added and cleared during delivery.
TEST(NotifierConcurrency, WritersRegistrationsAndDropsTogether) {
  Notifier n;
  std::atomic<int> received = 0;
  std::atomic<bool> done = false;
  std::vector<std::thread> threads;
  auto reader = n.register_observer("k");
  threads.emplace_back([&] {
    // Goes on after done until 1 ms passes without an event. The condition then takes events
    // itself without counting them, so received is not a full total and the check asks only for
    // more than zero.
    while (!done || reader.next_timeout(1ms)) {
      if (reader.next_timeout(1ms)) ++received;
    }
  });
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) n.notify(ev("k" + std::to_string(t), std::to_string(i)));
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 100; ++i) {
      // Alternates between a prefix that the writers hit and one that they never match.
      auto o = n.register_observer(i % 2 ? "k" : "z");
      if (i % 3 == 0) (void)o.try_next();
    }
  });
  // Starts at 1 because thread 0 is the reader, which ends only after done is set; joining it here
  // would wait forever.
  for (std::size_t i = 1; i < threads.size(); ++i) threads[i].join();
  done = true;
  threads[0].join();
  EXPECT_GT(received.load(), 0);
}

}  // namespace
}  // namespace sorvik_runtime_core::observe
