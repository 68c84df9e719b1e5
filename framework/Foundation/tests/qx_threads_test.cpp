// Block threads, asynchronous operations and timers scheduled on another serial queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/Foundation/qx_async_operation.h"
#include "framework/Foundation/qx_block_thread.h"
#include "framework/Foundation/qx_timer_thread.h"
#include "framework/Foundation/tests/log_recorder.h"
#include "platform/dispatch/clock.h"
#include "sorvik_utils/thread.h"

namespace framework::foundation {
namespace threads_test {

using testing::LogRecorder;

// The name is read inside the block, so it is the running thread's own name; without a given name
// the thread carries the default one.
TEST(BlockThread, RunsItsBlockNamedAndWaitsReturnEveryTime) {
  struct Case {
    bool named;
    const char* expected;
  } cases[] = {{true, "qx-worker"}, {false, "QXBlockThread"}};
  for (const auto& c : cases) {
    std::string seen_name;
    std::atomic<bool> ran = false;
    // The block holds references to locals of this iteration, so the thread must have ended before
    // they go. The plain string seen_name likewise relies on waitUntilExit ordering its write
    // before the read below.
    auto block = [&] {
      seen_name = std::string(sorvik_utils::thread::current_name());
      ran = true;
    };
    auto thread = c.named ? QXBlockThread::threadNamed("qx-worker", block) : QXBlockThread::threadWithMainBlock(block);
    thread->waitUntilExit();
    EXPECT_TRUE(ran) << c.expected;
    EXPECT_EQ(seen_name, c.expected);
    // After the end, and again: at once.
    thread->waitUntilExit();
    thread->waitUntilExit();
  }
}

// The promise holds the block open, so the wait on the second thread has something to wait for
// until the test lets go.
TEST(BlockThread, WaitBlocksUntilTheBlockReturns) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> finished = false;
  auto thread = QXBlockThread::threadNamed("qx-held", [&] {
    released.wait();
    finished = true;
  });
  std::atomic<bool> waited = false;
  std::thread waiter([&] {
    thread->waitUntilExit();
    waited = true;
  });
  // Gives a wait that returns too early time to show itself. A slow waiter cannot fail the check,
  // because waited then simply stays false.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(waited);
  // This has to come before the join: the waiter waits for the block, and the block waits for this
  // value.
  release.set_value();
  waiter.join();
  EXPECT_TRUE(finished);
}

using Change = QXAsyncOperation::Change;

// Records the change announcements in order. The observer keeps a pointer to this object, so it
// must outlive the operation's last announcement; the lock allows announcements from another
// thread.
struct Announcements {
  std::mutex lock;
  std::vector<std::string> seen;
  QXAsyncOperation::ChangeObserver observer() {
    return [this](std::string_view key, Change change) {
      std::lock_guard held(lock);
      seen.push_back(std::string(change == Change::Will ? "will " : "did ") + std::string(key));
    };
  }
  // Returns a copy made under the lock, so the caller can compare it while announcements may still
  // arrive.
  std::vector<std::string> get() {
    std::lock_guard held(lock);
    return seen;
  }
};

// Finishes when the test says so, from its own thread.
class LaterOperation final : public QXAsyncOperation {
 public:
  std::atomic<bool> ran = false;
  // Lets the test wait until main has done its work, without sleeping.
  std::latch started{1};

 protected:
  // Returns without calling completeOperation, which leaves the operation executing until the test
  // completes it.
  void main() override {
    ran = true;
    started.count_down();
  }
};

// The executing pair is nested in the finished pair: "will isFinished" comes first and "did
// isFinished" last. An observer woken by the final line therefore sees both flags already changed.
TEST(AsyncOperation, AnnouncesExecutingThenFinishedInOrder) {
  Announcements announcements;
  auto operation = std::make_shared<LaterOperation>();
  operation->setChangeObserver(announcements.observer());
  EXPECT_TRUE(operation->isAsynchronous());
  operation->start();
  // True as soon as start returns, before main is known to have run.
  EXPECT_TRUE(operation->isExecuting());
  // Without this wait the next check could pass merely because main had not begun.
  operation->started.wait();
  EXPECT_FALSE(operation->isFinished()) << "main returned, the work is not done";
  operation->completeOperation();
  EXPECT_FALSE(operation->isExecuting());
  EXPECT_TRUE(operation->isFinished());
  EXPECT_EQ(announcements.get(), (std::vector<std::string>{"will isExecuting", "did isExecuting", "will isFinished",
                                                           "will isExecuting", "did isExecuting", "did isFinished"}));
}

// Start is still needed after cancel to reach the finished state. It skips main and never
// announces isExecuting, so just the finished pair appears.
TEST(AsyncOperation, CancelledBeforeStartFinishesWithoutRunning) {
  Announcements announcements;
  auto operation = std::make_shared<LaterOperation>();
  operation->setChangeObserver(announcements.observer());
  operation->cancel();
  operation->start();
  EXPECT_TRUE(operation->isFinished());
  EXPECT_FALSE(operation->isExecuting());
  EXPECT_FALSE(operation->ran);
  EXPECT_EQ(announcements.get(), (std::vector<std::string>{"will isFinished", "did isFinished"}));
}

TEST(AsyncOperation, TheBaseMainFinishesAtOnce) {
  auto operation = std::make_shared<QXAsyncOperation>();
  operation->start();
  // The finish is not assumed to have happened when start returns, so the test polls. The
  // five-second limit turns an operation that never finishes into a failed check instead of a
  // hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!operation->isFinished() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(operation->isFinished());
}

// What the timer callback saw, one element in each vector per firing. The callback shares
// ownership, so the record lives as long as either side needs it.
struct Fired {
  std::mutex lock;
  std::vector<std::thread::id> threads;
  std::vector<int> infos;
};

TEST(TimerOnQueue, FiresOnTheQueuesThreadOnceScheduled) {
  // Time moves just when the test advances it, so the two-second interval costs no real waiting
  // and the firing counts are exact.
  auto clock = std::make_shared<platform::dispatch::ManualDispatchClock>();
  platform::dispatch::SerialQueue queue("qx-timer-queue", clock);
  std::thread::id queue_thread;
  // Learns which thread runs the queue's blocks, for comparison with the thread of each firing.
  queue.sync([&] { queue_thread = std::this_thread::get_id(); });
  for (const bool repeats : {false, true}) {
    auto fired = std::make_shared<Fired>();
    auto target = std::make_shared<int>(5);
    auto timer = scheduledTimerOnQueue(
        2.0, target,
        [fired](QXTimer& t) {
          std::lock_guard held(fired->lock);
          fired->threads.push_back(std::this_thread::get_id());
          fired->infos.push_back(std::any_cast<int>(*t.userInfo()));
        },
        std::any(42), repeats, &queue);
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isValid());
    EXPECT_EQ(timer->repeats(), repeats);
    // Three steps of one interval each: a repeating timer fires three times, a one-shot timer
    // once, on the first step.
    for (int step = 0; step < 3; ++step) {
      clock->advance(std::chrono::seconds(2));
      // An empty synchronous block waits behind work already on the serial queue, so firings
      // caused by the advance are done before the results are read.
      queue.sync([] {});
    }
    {
      // The scope ends this lock before the later sync. Holding it there would deadlock if the
      // callback ran and wanted the same mutex.
      std::lock_guard held(fired->lock);
      EXPECT_EQ(fired->infos.size(), repeats ? 3u : 1u) << repeats;
      for (const auto& id : fired->threads) EXPECT_EQ(id, queue_thread);
      for (int info : fired->infos) EXPECT_EQ(info, 42);
    }
    // A one-shot timer becomes invalid by firing; a repeating one stays valid until invalidate is
    // called.
    EXPECT_EQ(timer->isValid(), repeats);
    timer->invalidate();
    clock->advance(std::chrono::seconds(2));
    queue.sync([] {});
    std::lock_guard held(fired->lock);
    EXPECT_EQ(fired->infos.size(), repeats ? 3u : 1u) << "nothing after invalidation";
  }
}

// A missing target or selector is logged and a timer is still returned, while a missing queue is
// logged and gives null. The first call accounts for two lines and the second for one, which makes
// three in the order of the conditions array.
TEST(TimerOnQueue, MissingArgumentsAreAssertionLines) {
  LogRecorder log;
  auto clock = std::make_shared<platform::dispatch::ManualDispatchClock>();
  platform::dispatch::SerialQueue queue("qx-timer-queue", clock);
  auto timer = scheduledTimerOnQueue(1.0, nullptr, nullptr, std::nullopt, false, &queue, log.sink());
  ASSERT_NE(timer, nullptr);
  EXPECT_FALSE(timer->userInfo().has_value());
  EXPECT_EQ(scheduledTimerOnQueue(1.0, std::make_shared<int>(), [](QXTimer&) {}, std::nullopt, false, nullptr,
                                  log.sink()),
            nullptr);
  const auto messages = log.messages();
  ASSERT_EQ(messages.size(), 3u);
  const char* conditions[] = {"aTarget", "aSelector", "aThread"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(messages[i].starts_with(std::string("Assertion failure: ") + conditions[i] + " in ")) << messages[i];
    // The text is matched up to the colon after the file name, so the number that follows can
    // change without breaking the test.
    EXPECT_NE(messages[i].find("qx_timer_thread.cpp:"), std::string::npos) << messages[i];
  }
  EXPECT_TRUE(messages[0].ends_with(". aTarget is nil")) << messages[0];
  // The one-shot timer still runs its course with nothing to call, and is invalid afterwards.
  clock->advance(std::chrono::seconds(1));
  queue.sync([] {});  // a timer without a selector fires into nothing
  EXPECT_FALSE(timer->isValid());
}

}  // namespace threads_test
}  // namespace framework::foundation
