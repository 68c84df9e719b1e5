/*
 * Checks the two main queues: the manual one, whose posted tasks wait until the test drains it or
 * advances its virtual clock, and the run-loop one, which runs tasks on the thread that is inside
 * run or runUntil. The repeating-timer cases go through one parameterised fixture, so both
 * scheduling paths must meet the same expectations. Where a loop is tied to a manual clock, a
 * second thread moves that clock while the test's thread stays inside runUntil. The last case
 * covers installing and removing the process-wide queue.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/manual_main_queue.h"
#include "platform/dispatch/run_loop_main_queue.h"

namespace platform::dispatch {
namespace {

using namespace std::chrono_literals;

TEST(ManualMainQueue, PostsRunInOrderOnlyWhenDrainedAndDelayedOnesWhenTheClockGetsThere) {
  ManualMainQueue queue;
  std::vector<std::string> ran;
  // The returned handle is discarded and the task still runs at 20 ms: letting go of a Cancellable
  // does not cancel, only the explicit cancel below does.
  queue.postAfter(20ms, [&] { ran.push_back("after 20"); });
  Cancellable dropped = queue.postAfter(10ms, [&] { ran.push_back("cancelled"); });
  queue.postAfter(10ms, [&] { ran.push_back("after 10"); });
  queue.post([&] {
    ran.push_back("first");
    queue.post([&] { ran.push_back("posted by first"); });
  });
  queue.post([&] { ran.push_back("second"); });
  dropped.cancel();
  EXPECT_TRUE(ran.empty());

  // Three, not two: the task posted during the drain runs in that same drain, behind "second",
  // which was already queued.
  EXPECT_EQ(queue.drain(), 3u);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "posted by first"}));
  ran.clear();
  // At 15 ms only one of the two 10 ms tasks counts, since the other was cancelled; 5 ms more
  // reaches the 20 ms task.
  EXPECT_EQ(queue.advance(15ms), 1u);
  EXPECT_EQ(ran, std::vector<std::string>{"after 10"});
  ran.clear();
  queue.advance(5ms);
  EXPECT_EQ(ran, std::vector<std::string>{"after 20"});
  EXPECT_EQ(queue.pending(), 0u);
}

TEST(ManualMainQueue, ADelayedTaskSeesTheClockAtItsDueInstant) {
  ManualMainQueue queue;
  const Instant start = queue.clock()->now();
  std::vector<Duration> seen;
  // The delays are posted out of order, so 10, 20, 30 shows that due time decides. The single 1 s
  // advance has to stop the clock at each due instant on its way.
  for (auto delay : {30ms, 10ms, 20ms}) {
    queue.postAfter(delay, [&] { seen.push_back(queue.clock()->now() - start); });
  }
  queue.advance(1s);
  EXPECT_EQ(seen, (std::vector<Duration>{10ms, 20ms, 30ms}));
  EXPECT_EQ(queue.clock()->now() - start, 1s);
}

TEST(ManualMainQueue, RunSyncIsInlineOnTheMainThreadAndWaitsForTheDrainElsewhere) {
  ManualMainQueue queue;
  EXPECT_TRUE(queue.isMainThread());
  bool inline_ran = false;
  // Waiting for a drain here would never end, because this same thread is the one that drains.
  queue.runSync([&] { inline_ran = true; });
  EXPECT_TRUE(inline_ran);
  EXPECT_EQ(queue.pending(), 0u);

  std::atomic<bool> returned{false};
  // Plain bools are enough: this thread writes on_main while draining, and worker_saw_main is read
  // after the join. Both start at the value that would fail the test.
  bool on_main = false;
  bool worker_saw_main = true;
  std::thread worker([&] {
    worker_saw_main = queue.isMainThread();
    queue.runSync([&] { on_main = queue.isMainThread(); });
    returned = true;
  });
  while (queue.drain() == 0) std::this_thread::yield();
  worker.join();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(on_main);
  EXPECT_FALSE(worker_saw_main);

  // The task throws while this thread drains, yet the exception must come out of the worker's
  // runSync and not out of drain.
  std::thread failing([&] { EXPECT_THROW(queue.runSync([] { throw std::runtime_error("x"); }), std::runtime_error); });
  while (queue.drain() == 0) std::this_thread::yield();
  failing.join();
}

// The manual queue's own repeating timer and the default one that re-arms a delayed task at each
// run, on the same virtual clock: each run at its due instant, a run may end its own timer, a
// release ends it, an interval under a millisecond counts as one, a late clock runs once.
struct RepeatingKind {
  // Becomes part of the generated test name, where gtest accepts only letters, digits and
  // underscores.
  const char* name;
  std::function<TimerRegistration(ManualMainQueue&, Duration, MainQueue::Task)> schedule;
};

class Repeating : public ::testing::TestWithParam<RepeatingKind> {};

TEST_P(Repeating, RunsEveryIntervalUntilReleasedOrEndedByItsOwnRun) {
  ManualMainQueue queue;
  const Instant start = queue.clock()->now();
  std::vector<Duration> runs;
  // Declared before the timer is scheduled so that the callback can reach the handle and release
  // it during its third run, at 30 ms.
  std::optional<TimerRegistration> timer;
  timer = GetParam().schedule(queue, 10ms, [&] {
    runs.push_back(queue.clock()->now() - start);
    if (runs.size() == 3) timer.reset();  // its own release, from inside its run
  });
  queue.advance(100ms);
  EXPECT_EQ(runs, (std::vector<Duration>{10ms, 20ms, 30ms}));

  runs.clear();
  int other = 0;
  TimerRegistration released = GetParam().schedule(queue, 25ms, [&] { ++other; });
  // Runs fall due 25 and 50 ms after scheduling; the third, at 75 ms, lies beyond this step.
  queue.advance(60ms);
  EXPECT_EQ(other, 2);
  // Assigning an empty handle releases the old one, so the run due at 75 ms no longer comes.
  released = TimerRegistration();
  queue.advance(100ms);
  EXPECT_EQ(other, 2);

  int fast = 0;
  TimerRegistration tiny = GetParam().schedule(queue, 10us, [&] { ++fast; });
  // With the interval raised to 1 ms the runs come at 1, 2, 3, 4 and 5 ms; taken literally, 10 us
  // would give 500.
  queue.advance(5ms);
  EXPECT_EQ(fast, 5) << "a millisecond at least";
  tiny.cancel();

  int late = 0;
  TimerRegistration slow = GetParam().schedule(queue, 10ms, [&] { ++late; });
  // Moving the clock directly, not through the queue, runs nothing by itself. By the drain, nine
  // due instants (10 to 90 ms) have passed, and they give one run.
  queue.clock()->advance(95ms);
  queue.drain();
  EXPECT_EQ(late, 1) << "missed runs are not piled up";
  // At 105 ms the second run is due whether it is counted from the late run at 95 ms or kept on
  // the 10 ms grid.
  queue.advance(10ms);
  EXPECT_EQ(late, 2);
}

INSTANTIATE_TEST_SUITE_P(
    MainQueue, Repeating,
    ::testing::Values(RepeatingKind{"Own",
                                    [](ManualMainQueue& queue, Duration every, MainQueue::Task task) {
                                      return queue.scheduleRepeating(every, std::move(task));
                                    }},
                      RepeatingKind{"Rearmed",
                                    [](ManualMainQueue& queue, Duration every, MainQueue::Task task) {
                                      // The qualified call bypasses ManualMainQueue's own version
                                      // and reaches the default in MainQueue.
                                      return queue.MainQueue::scheduleRepeating(every, std::move(task));
                                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunLoopMainQueue, ARepeatingTimerRunsOnTheLoopUntilReleased) {
  auto clock = std::make_shared<ManualDispatchClock>();
  RunLoopMainQueue loop(clock);
  std::vector<bool> on_main;
  std::optional<TimerRegistration> timer = loop.scheduleRepeating(20ms, [&] {
    on_main.push_back(loop.isMainThread());
    // The mover's 20 steps of 10 ms cover 200 ms, room for up to ten runs, so stopping at four
    // shows that the release took effect.
    if (on_main.size() == 4) timer.reset();
  });
  // Taken before the mover starts: a deadline read after its first steps would lie beyond where it stops.
  const Instant deadline = clock->now() + 200ms;
  std::thread mover([&] {
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(1ms);
      clock->advance(10ms);
    }
  });
  EXPECT_FALSE(loop.runUntil([] { return false; }, deadline));
  mover.join();
  EXPECT_EQ(on_main, (std::vector<bool>{true, true, true, true}));
}

TEST(RunLoopMainQueue, KeepsEachProducersOrderAcrossEightProducers) {
  RunLoopMainQueue loop;
  constexpr int kProducers = 8;
  constexpr int kTasks = 300;
  // Filled only by tasks that run on this thread inside runUntil, so it needs no lock.
  std::vector<std::vector<int>> seen(kProducers);
  std::atomic<int> finished{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kTasks; ++i) loop.post([&seen, p, i] { seen[p].push_back(i); });
      // Posted behind the producer's own tasks, so with order kept, eight of these mean that all
      // 2400 tasks have run.
      loop.post([&] { ++finished; });
    });
  }
  EXPECT_TRUE(loop.runUntil([&] { return finished == kProducers; }, std::chrono::steady_clock::now() + 60s));
  for (auto& producer : producers) producer.join();
  for (int p = 0; p < kProducers; ++p) {
    ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(kTasks));
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(seen[p][i], i);
  }
}

TEST(RunLoopMainQueue, RunUntilEndsAtItsDeadlineOnTheLoopsClock) {
  auto clock = std::make_shared<ManualDispatchClock>();
  RunLoopMainQueue loop(clock);
  const Instant deadline = clock->now() + 100ms;
  bool late_ran = false;
  loop.postAfter(150ms, [&] { late_ran = true; });
  std::thread mover([&] {
    // Twelve steps end at 120 ms: past the 100 ms deadline but short of the 150 ms task, which
    // must stay unrun.
    for (int i = 0; i < 12; ++i) {
      std::this_thread::sleep_for(1ms);
      clock->advance(10ms);
    }
  });
  EXPECT_FALSE(loop.runUntil([] { return false; }, deadline));
  mover.join();
  EXPECT_GE(clock->now(), deadline);
  EXPECT_FALSE(late_ran);
}

TEST(RunLoopMainQueue, RunUntilStopsAsSoonAsThePredicateHolds) {
  RunLoopMainQueue loop;
  int count = 0;
  for (int i = 0; i < 5; ++i) loop.post([&] { ++count; });
  // The predicate has to be asked between tasks: checked only after a whole batch, it would see 5
  // and miss 3.
  EXPECT_TRUE(loop.runUntil([&] { return count == 3; }, std::chrono::steady_clock::now() + 10s));
  EXPECT_EQ(count, 3);
  EXPECT_TRUE(loop.runUntil([] { return true; }, Instant{}));  // asked before anything runs
  EXPECT_EQ(count, 3);
}

TEST(RunLoopMainQueue, RunSyncFromOtherThreadsRunsOnTheLoopAndRunEndsAtStop) {
  RunLoopMainQueue loop;
  // vector<bool> packs neighbouring elements into shared words, so writes from several threads
  // would race; here each write runs on the loop's thread.
  std::vector<bool> on_main(4, false);
  std::vector<std::thread> callers;
  std::atomic<int> done{0};
  for (std::size_t i = 0; i < on_main.size(); ++i) {
    callers.emplace_back([&, i] {
      loop.runSync([&, i] { on_main[i] = loop.isMainThread(); });
      // Only the last caller to come back from runSync stops the loop; an earlier stop could leave
      // the others waiting for tasks that never run.
      if (++done == static_cast<int>(on_main.size())) loop.stop();
    });
  }
  loop.run();
  for (auto& caller : callers) caller.join();
  for (bool main : on_main) EXPECT_TRUE(main);
  bool inline_ran = false;
  // run has returned, but this is still the loop's thread, so the task runs inline instead of
  // waiting for a loop that no one is running.
  loop.runSync([&] { inline_ran = true; });
  EXPECT_TRUE(inline_ran);
}

TEST(MainQueue, TheInstalledQueueIsTheProgramsMainQueue) {
  auto manual = std::make_shared<ManualMainQueue>();
  install_main_queue(manual);
  EXPECT_EQ(main_queue(), manual);
  // Null takes the manual queue out; the next main_queue call then supplies a fallback, and later
  // calls return that same one.
  install_main_queue(nullptr);
  auto fallback = main_queue();
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(main_queue(), fallback);
  EXPECT_TRUE(fallback->isMainThread());  // the tests run on the process's initial thread
  install_main_queue(nullptr);
}

}  // namespace
}  // namespace platform::dispatch
