/*
 * Exercises a fixed-size pool that lends values through Acquired handles, and the handle on its
 * own over a plain bounded channel. A handle sends its value back through the channel when
 * destroyed, which is how a waiting acquire gets woken. The tests cover waiting, aborting, reuse,
 * and the three odd endings: the pool is gone, the channel is full, or the handle was moved from.
 * Scopes and optional resets fix the moment of each release.
 */
#include "sorvik_image_processing/pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "sorvik_utils/log.h"
#include "sorvik_utils/thread.h"

namespace sorvik_image_processing::pool {
namespace {

using namespace std::chrono_literals;

// Must match the logged warning, which the capture below counts.
constexpr std::string_view kPoolGone = "failed to yield from acquired value, task/thread gone?";

TEST(Pool, AnAbortableWaitEndsWhenItsSignalFiresAndOtherwiseLends) {
  Pool<std::string, 1> pool([] { return std::string("only"); });
  auto [abort_tx, abort_rx] = sorvik_utils::channel::bounded<std::monostate>(1);
  std::optional<Acquired<std::string>> held(pool.acquire_unless(abort_rx).value());
  EXPECT_EQ(**held, "only");
  // The signal's receiver is copied into the task, while the pool is shared by reference and
  // outlives the future.
  auto waiting = std::async(std::launch::async, [&, rx = abort_rx] { return pool.acquire_unless(rx).has_value(); });
  EXPECT_EQ(waiting.wait_for(20ms), std::future_status::timeout) << "waits while the value is lent out";
  // No message is sent. Replacing the sender drops it, and the closed channel is the signal.
  abort_tx = {};
  EXPECT_FALSE(waiting.get());
  held.reset();
  EXPECT_EQ(pool.available(), 1u) << "the aborted wait took nothing";
}

TEST(Pool, LendsItsValuesAndTakesThemBackOnRelease) {
  int made = 0;
  Pool<std::string, 2> pool([&] { return "buffer " + std::to_string(made++); });
  // The factory runs once per slot, in the constructor, not on first use.
  EXPECT_EQ(made, 2);
  EXPECT_EQ(pool.available(), 2u);
  {
    auto first = pool.acquire().value();
    auto second = pool.acquire().value();
    EXPECT_EQ(*first, "buffer 0");
    EXPECT_EQ(*second, "buffer 1");
    EXPECT_EQ(pool.available(), 0u);
    second->append(" changed");
  }
  EXPECT_EQ(pool.available(), 2u);
  // Released in reverse order, so the changed value comes back first.
  auto again = pool.acquire().value();
  EXPECT_EQ(*again, "buffer 1 changed") << "a value is reused, not made again";
  // again still holds the other value, so this acquisition can only get the first one.
  EXPECT_EQ(*pool.acquire().value(), "buffer 0");
  EXPECT_EQ(made, 2);
}

TEST(Pool, AThirdAcquisitionWaitsUntilAValueIsReleased) {
  Pool<int, 2> pool([] { return 7; });
  std::optional<Acquired<int>> first(pool.acquire().value());
  auto second = pool.acquire().value();
  // The value is read and its handle destroyed within the task, so the result is a plain int.
  auto third = std::async(std::launch::async, [&pool] { return *pool.acquire().value(); });
  EXPECT_EQ(third.wait_for(30ms), std::future_status::timeout);
  first.reset();
  // The limit is generous for slow machines; a wake-up normally comes well before it.
  ASSERT_EQ(third.wait_for(1500ms), std::future_status::ready);
  EXPECT_EQ(third.get(), 7);
}

TEST(Pool, AReleaseAfterThePoolIsGoneDropsTheValueAndWarnsOnce) {
  sorvik_utils::log::ScopedCapture capture;
  auto alive = std::make_shared<int>(1);
  std::weak_ptr<int> watch = alive;
  std::optional<Acquired<std::shared_ptr<int>>> acquired;
  {
    // The factory hands over the only strong reference, so watch expires exactly when the lent
    // value is destroyed.
    Pool<std::shared_ptr<int>, 1> pool([&] { return std::move(alive); });
    acquired.emplace(pool.acquire().value());
  }
  // The pool has been destroyed, but the handle still owns its value.
  EXPECT_FALSE(watch.expired());
  acquired.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(capture.count(kPoolGone), 1u);
}

TEST(Acquired, AReleaseIntoAFullChannelIsABug) {
  // One slot, filled at once, so the handle's release finds no room. The handle sits in an inner
  // scope so that its destructor throws inside the try block.
  auto [tx, rx] = sorvik_utils::channel::bounded<int>(1);
  ASSERT_TRUE(tx.send(1));
  try {
    { Acquired<int> acquired(2, tx); }
    FAIL() << "no assertion";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "bug: we should always be able to yield an acquired value");
  }
}

TEST(Acquired, TheAssertionEndsOnlyTheThreadItHappensOn) {
  auto [tx, rx] = sorvik_utils::channel::bounded<int>(1);
  ASSERT_TRUE(tx.send(1));
  auto worker = sorvik_utils::thread::spawn_named("pool release", [tx = tx] { Acquired<int> acquired(2, tx); });
  // The exception ends the worker and comes back as join's error; the test's thread goes on.
  auto ended = worker.join();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().message, "bug: we should always be able to yield an acquired value");
  // The value already in the channel is neither lost nor replaced by the refused 2.
  EXPECT_EQ(rx.try_recv().value(), 1);
}

TEST(Acquired, AMovedFromValueIsABugToReadAndReleasesNothing) {
  auto [tx, rx] = sorvik_utils::channel::bounded<int>(1);
  // Only moved gives the 5 back at the end of the test. A second release, from acquired, would
  // find the single slot full and throw.
  Acquired<int> acquired(5, tx);
  Acquired<int> moved(std::move(acquired));
  EXPECT_EQ(*moved, 5);
  try {
    (void)acquired.value();  // NOLINT(bugprone-use-after-move): the rule under test
    FAIL() << "no assertion";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "bug: Acquired should **OWN** a value until dropped");
  }
}

TEST(AsyncRecvError, Text) {
  EXPECT_EQ(AsyncRecvError{}.message(),
            "a message could not be received because the channel is empty and disconnected");
}

}  // namespace
}  // namespace sorvik_image_processing::pool
