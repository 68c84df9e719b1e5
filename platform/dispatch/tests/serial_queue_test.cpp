/*
 * Exercises the serial queue: order across producers, synchronous calls and their exceptions,
 * release from its own task, the fatal sync onto itself, and timers. The timer cases share a
 * fixture with a manual clock; its advance moves the clock and then runs an empty sync, so the
 * trace is taken after the due tasks have run. One last case uses the real clock.
 */
#include "platform/dispatch/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace platform::dispatch {
namespace {

using namespace std::chrono_literals;

// Records what the queue ran, in order; read after a sync, which orders the reads after the writes.
struct Trace {
  std::mutex lock;
  std::vector<std::string> events;
  void add(std::string event) {
    std::lock_guard guard(lock);
    events.push_back(std::move(event));
  }
  std::vector<std::string> take() {
    std::lock_guard guard(lock);
    // Leaves the list empty, so each call returns only what ran since the one before.
    return std::exchange(events, {});
  }
};

TEST(SerialQueue, KeepsEachProducersOrderAcrossEightProducers) {
  constexpr int kProducers = 8;
  constexpr int kTasks = 500;
  std::map<int, std::vector<int>> seen;  // written only on the queue's thread
  {
    SerialQueue queue("test.serial.order");
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        for (int i = 0; i < kTasks; ++i) queue.async([&seen, p, i] { seen[p].push_back(i); });
      });
    }
    // The producers must be finished before the queue goes out of scope, or one could still post
    // to a destroyed queue.
    for (auto& producer : producers) producer.join();
  }  // the release runs everything queued before it
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kProducers));
  for (const auto& [producer, order] : seen) {
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kTasks)) << "producer " << producer;
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(order[i], i) << "producer " << producer;
  }
}

TEST(SerialQueue, SyncWaitsForItsTaskAndHandsBackItsException) {
  SerialQueue queue("test.serial.sync");
  bool inside = false;
  bool ran = false;
  // sync returns after the task has ended, so the plain bools can be read right behind it.
  queue.sync([&] {
    inside = queue.isCurrent();
    ran = true;
  });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(inside);
  EXPECT_FALSE(queue.isCurrent());
  EXPECT_THROW(queue.sync([] { throw std::runtime_error("task failed"); }), std::runtime_error);
  // A failing async task does not end the queue.
  queue.async([] { throw std::runtime_error("logged and dropped"); });
  bool after = false;
  // Tasks run in order, so by the time this one runs the failing task is already over.
  queue.sync([&] { after = true; });
  EXPECT_TRUE(after);
}

TEST(SerialQueue, ReleasedFromItsOwnTaskTheThreadStillEnds) {
  auto queue = std::make_unique<SerialQueue>("test.serial.self");
  std::binary_semaphore released(0);
  queue->async([&] {
    // Destroys the queue on the queue's own thread, which cannot join itself. The release after it
    // shows that reset returned and the task carried on.
    queue.reset();
    released.release();
  });
  released.acquire();
  EXPECT_EQ(queue, nullptr);
}

TEST(SerialQueueDeathTest, SyncOntoItselfIsFatalAndNamesTheQueue) {
  // This style runs the test binary afresh for the child process instead of going on from a bare
  // fork, which matters when threads are involved.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        SerialQueue queue("test.serial.deadlock");
        queue.sync([&] { queue.sync([] {}); });
      },
      "sync onto the serial queue \"test.serial.deadlock\" from its own thread would deadlock");
}

class SerialQueueTimers : public ::testing::Test {
 protected:
  // Declared before the queue because members are initialised in order and the queue's initialiser
  // takes the clock.
  std::shared_ptr<ManualDispatchClock> clock = std::make_shared<ManualDispatchClock>();
  SerialQueue queue{"test.serial.timers", clock};
  Trace trace;

  // Moves the clock, then waits until the queue has run what fell due.
  std::vector<std::string> advance(Duration step) {
    clock->advance(step);
    queue.sync([] {});
    return trace.take();
  }
};

TEST_F(SerialQueueTimers, OneShotRunsWhenDueAndNotBeforeUnlessCancelled) {
  queue.asyncAfter(100ms, [this] { trace.add("late"); });
  queue.asyncAfter(50ms, [this] { trace.add("early"); });
  Cancellable cancelled = queue.asyncAfter(60ms, [this] { trace.add("cancelled"); });
  cancelled.cancel();
  EXPECT_TRUE(cancelled.isCancelled());

  // The steps add up to 49, 50, 99, 100 and 1100 ms; the cancelled 60 ms task would have shown up
  // in the third.
  struct Step {
    Duration step;
    std::vector<std::string> ran;
  } steps[] = {
      {49ms, {}},
      {1ms, {"early"}},
      {49ms, {}},
      {1ms, {"late"}},
      {1s, {}},
  };
  for (const auto& [step, ran] : steps) EXPECT_EQ(advance(step), ran) << "after " << step.count() << " ns more";
}

TEST_F(SerialQueueTimers, RepeatingRunsEveryIntervalPilesNothingUpAndStopsWhenReleased) {
  TimerRegistration timer = queue.scheduleRepeating(30ms, [this] { trace.add("tick"); });
  using Ticks = std::vector<std::string>;
  EXPECT_EQ(advance(29ms), Ticks{});
  EXPECT_EQ(advance(1ms), Ticks{"tick"});
  EXPECT_EQ(advance(30ms), Ticks{"tick"});
  // Ten intervals in one step: one run, and the next one interval after it.
  EXPECT_EQ(advance(300ms), Ticks{"tick"});
  // The late run came at 360 ms, so 389 ms is still too early and 390 ms is due.
  EXPECT_EQ(advance(29ms), Ticks{});
  EXPECT_EQ(advance(1ms), Ticks{"tick"});
  timer = TimerRegistration();  // releases the timer
  EXPECT_EQ(advance(300ms), Ticks{});
  // A zero interval is refused with an exception, not raised to some minimum.
  EXPECT_THROW(queue.scheduleRepeating(0ms, [] {}), std::invalid_argument);
}

TEST(SerialQueueSteadyClock, ADelayedTaskRunsOnTheRealClock) {
  SerialQueue queue("test.serial.steady");
  std::binary_semaphore ran(0);
  // Read before the task is scheduled, so a run that keeps its delay cannot measure under 5 ms;
  // the ten-second wait only bounds a failing one.
  const auto start = std::chrono::steady_clock::now();
  queue.asyncAfter(5ms, [&] { ran.release(); });
  ASSERT_TRUE(ran.try_acquire_for(10s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5ms);
}

}  // namespace
}  // namespace platform::dispatch
