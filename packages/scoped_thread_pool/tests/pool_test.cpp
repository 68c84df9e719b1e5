#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "scoped_thread_pool/pool.h"
#include "sorvik_utils/thread.h"

namespace scoped_thread_pool {
namespace {

constexpr const char* kPrefix = "sorvik encoder thread pool";

struct WorkerName {
  std::string registry;  // the full name
  std::string os;        // what the kernel keeps
};

// Runs `count` tasks that each hold their worker until all `count` are running, so each one
// lands on a different worker, and reports the workers' names.
std::vector<WorkerName> names_of_workers(const Pool& pool, std::size_t count) {
  std::barrier meet(static_cast<std::ptrdiff_t>(count));
  std::mutex lock;
  std::vector<WorkerName> names;
  pool.scoped([&](Scope& scope) {
    for (std::size_t i = 0; i < count; ++i) {
      scope.push_task([&] {
        meet.arrive_and_wait();
        std::lock_guard guard(lock);
        names.push_back({sorvik_utils::thread::name_of(std::this_thread::get_id()), sorvik_utils::thread::os_name()});
      });
    }
  });
  return names;
}

std::set<std::string> registry_names(const std::vector<WorkerName>& names) {
  std::set<std::string> out;
  for (const auto& n : names) out.insert(n.registry);
  return out;
}

TEST(Scope, ZoomWithoutTasksReturnsTheFunctionsResult) {
  auto pool = Pool::with_thread_config(2, {});
  EXPECT_EQ(pool.scoped([](Scope&) { return 42; }), 42);
  pool.shutdown();
}

TEST(Scope, EveryTaskHasRunWhenZoomReturns) {
  auto pool = Pool::with_thread_config(4, ThreadConfig{}.with_prefix(kPrefix));
  std::vector<int> out(510, 0);  // borrowed from this frame by every task
  pool.scoped([&](Scope& scope) {
    for (std::size_t i = 0; i < out.size(); ++i) scope.push_task([&out, i] { out[i] = static_cast<int>(i) + 1; });
  });
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], static_cast<int>(i) + 1) << i;

  // Nested scopes join only their own tasks, and the outer one all of them.
  std::atomic<int> inner{0}, outer{0};
  pool.scoped([&](Scope& scope) {
    scope.push_task([&] { outer.fetch_add(1); });
    scope.zoom([&](Scope& nested) {
      for (int i = 0; i < 8; ++i) nested.push_task([&] { inner.fetch_add(1); });
    });
    EXPECT_EQ(inner.load(), 8);
  });
  EXPECT_EQ(outer.load(), 1);
  pool.shutdown();
}

TEST(Scope, ZoomWaitsForItsTasksWhenTheFunctionThrows) {
  auto pool = Pool::with_thread_config(2, {});
  std::atomic<int> finished{0};
  std::latch go(1);
  EXPECT_THROW(pool.scoped([&](Scope& scope) {
    for (int i = 0; i < 3; ++i) {
      scope.push_task([&] {
        go.wait();
        finished.fetch_add(1);
      });
    }
    go.count_down();
    throw std::logic_error("caller failed");
  }),
               std::logic_error);
  EXPECT_EQ(finished.load(), 3);
  pool.shutdown();  // not poisoned: no task threw
}

TEST(Pool, WorkersAreNamedByPrefixAndNumber) {
  auto pool = Pool::with_thread_config(4, ThreadConfig{}.with_prefix(kPrefix));
  const auto names = names_of_workers(pool, 4);
  EXPECT_EQ(registry_names(names),
            (std::set<std::string>{"sorvik encoder thread pool1", "sorvik encoder thread pool2",
                                   "sorvik encoder thread pool3", "sorvik encoder thread pool4"}));
  for (const auto& n : names) EXPECT_EQ(n.os, "sorvik encoder ") << "the kernel keeps 15 bytes";
  pool.shutdown();
}

TEST(Pool, AStackSizeIsTakenAndWorkersStillNamed) {
  auto pool = Pool::with_thread_config(2, ThreadConfig{}.with_prefix("sized").with_stack_size(1 << 20));
  EXPECT_EQ(registry_names(names_of_workers(pool, 2)), (std::set<std::string>{"sized1", "sized2"}));
  pool.shutdown();

  auto unnamed = Pool::with_thread_config(1, ThreadConfig{}.with_stack_size(1 << 20));
  EXPECT_EQ(registry_names(names_of_workers(unnamed, 1)), (std::set<std::string>{""}));
  unnamed.shutdown();
}

TEST(Pool, AThrowingTaskPoisonsItsScopeAndItsWorkerIsReplaced) {
  auto pool = Pool::with_thread_config(4, ThreadConfig{}.with_prefix(kPrefix));
  std::atomic<int> others{0};
  try {
    pool.scoped([&](Scope& scope) {
      scope.push_task([] { throw std::runtime_error("task failed"); });
      for (int i = 0; i < 6; ++i) scope.push_task([&] { others.fetch_add(1); });
    });
    ADD_FAILURE() << "zoom returned";
  } catch (const Poisoned& e) {
    EXPECT_STREQ(e.what(), "WaitGroup explicitly poisoned!");
  }
  EXPECT_EQ(others.load(), 6) << "the scope's other tasks still ran before zoom failed";

  // Four workers again, one of them the fifth ever started.
  const auto names = registry_names(names_of_workers(pool, 4));
  ASSERT_EQ(names.size(), 4u);
  EXPECT_TRUE(names.contains("sorvik encoder thread pool5"));
  int survivors = 0;
  for (int n = 1; n <= 4; ++n) survivors += names.contains(kPrefix + std::to_string(n));
  EXPECT_EQ(survivors, 3);

  // A later scope without failures is clean; the pool itself stays poisoned.
  EXPECT_NO_THROW(pool.scoped([&](Scope& scope) { scope.push_task([] {}); }));
  EXPECT_THROW(pool.shutdown(), Poisoned);
  EXPECT_THROW(pool.shutdown(), Poisoned);
}

TEST(Pool, AThirdPushBlocksWhileTwoWaitAndGoesOnWhenAWorkerTakesOne) {
  auto pool = Pool::with_thread_config(2, {});
  Scope scope(pool);
  std::latch both_busy(2);
  std::latch release(1);
  std::atomic<int> ran{0};
  for (int i = 0; i < 2; ++i) {
    scope.push_task([&] {
      both_busy.count_down();
      release.wait();
      ran.fetch_add(1);
    });
  }
  both_busy.wait();
  scope.push_task([&] { ran.fetch_add(1); });
  scope.push_task([&] { ran.fetch_add(1); });  // two wait in the queue now

  std::latch pushing(1);
  auto third = std::async(std::launch::async, [&] {
    pushing.count_down();
    scope.push_task([&] { ran.fetch_add(1); });
  });
  pushing.wait();
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
      << "the push returned while the queue was full";
  release.count_down();
  third.get();
  pool.shutdown();
  EXPECT_EQ(ran.load(), 5);
}

TEST(Pool, ShutdownRunsQueuedTasksFirstAndASecondShutdownReturns) {
  auto pool = Pool::with_thread_config(1, {});
  Scope scope(pool);
  std::latch busy(1), release(1);
  std::vector<int> order;  // written by the one worker only
  scope.push_task([&] {
    busy.count_down();
    release.wait();
    order.push_back(0);
  });
  busy.wait();
  scope.push_task([&] { order.push_back(1); });
  scope.push_task([&] { order.push_back(2); });

  auto stopping = std::async(std::launch::async, [&] { pool.shutdown(); });
  release.count_down();
  stopping.get();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

  pool.shutdown();  // returns at once: nothing is left to stop
  pool.shutdown();
  try {
    scope.push_task([] {});
    ADD_FAILURE() << "pushed into a stopped pool";
  } catch (const ReceivingThreadGone& e) {
    EXPECT_STREQ(e.what(), "receiving thread should be running");
  }
}

std::size_t live_threads() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// A worker's last steps come after its task: thread-local values go with the thread.
std::atomic<int> farewells_begun{0};
std::atomic<int> farewells_done{0};
struct SlowFarewell {
  SlowFarewell() { ++farewells_begun; }
  ~SlowFarewell() {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ++farewells_done;
  }
};

// What a leak check or a thread count right after the owner's release sees: no worker still on
// its way out, also for a worker that was replaced after a throw.
TEST(Pool, NoWorkerThreadOutlivesShutdown) {
  // A sanitizer's runtime starts a thread of its own at the first thread made: counted before.
  std::thread([] {}).join();
  const std::size_t before = live_threads();
  for (int round = 0; round < 4; ++round) {
    farewells_begun = 0;
    farewells_done = 0;
    auto pool = Pool::with_thread_config(3, ThreadConfig{}.with_prefix("Outlive-"));
    pool.scoped([](Scope& scope) {
      for (int i = 0; i < 6; ++i) {
        scope.push_task([] {
          thread_local SlowFarewell farewell;
          static_cast<void>(&farewell);
        });
      }
    });
    if (round % 2 == 1) {
      EXPECT_THROW(pool.scoped([](Scope& scope) { scope.push_task([] { throw std::runtime_error("task"); }); }), Poisoned);
      EXPECT_THROW(pool.shutdown(), Poisoned);
    } else {
      pool.shutdown();
    }
    EXPECT_GT(farewells_begun.load(), 0);
    EXPECT_EQ(farewells_done.load(), farewells_begun.load()) << "round " << round;
    // The kernel lists a joined thread a moment longer.
    for (int i = 0; i < 200 && live_threads() > before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(live_threads(), before) << "round " << round;
  }
}

TEST(WaitGroup, JoinWaitsForEveryUnitAndReportsPoison) {
  auto group = std::make_shared<WaitGroup>();
  group->join();  // nothing registered
  group->submit();
  group->submit();
  std::thread a([&] { group->complete(); });
  std::thread b([&] { group->poison(); });
  EXPECT_THROW(group->join(), Poisoned);
  a.join();
  b.join();
  EXPECT_EQ(group->pending(), 0u);
  EXPECT_TRUE(group->is_poisoned());
}

}  // namespace
}  // namespace scoped_thread_pool
