/*
 * Pins down the pool's queue order, its draining on destruction, the passing on of exceptions and
 * the refusal once it is stopping. Results are read without a lock, which works because the reads
 * come after the destructor has joined the workers or a future has completed.
 */
#include "framework/GPU/thread_pool.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace framework::gpu {
namespace {

TEST(ThreadPool, RunsTasksInOrderAndFinishesQueuedOnesWhenDestroyed) {
  std::vector<int> order;
  std::future<void> last;
  {
    // A single worker makes the running order equal the queue order; with two, the push_back calls
    // could race.
    ThreadPool pool(1);
    for (int i = 0; i < 50; ++i) last = pool.enqueue([&order, i] { order.push_back(i); });
  }
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(last.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

TEST(ThreadPool, TheFutureCarriesWhatTheTaskThrew) {
  ThreadPool pool(2);
  auto failed = pool.enqueue([] { throw std::logic_error("broken"); });
  EXPECT_THROW(failed.get(), std::logic_error);
  pool.enqueue([] {}).get();  // the worker survived
}

TEST(ThreadPool, EnqueueOnAStoppingPoolThrows) {
  std::optional<ThreadPool> pool(std::in_place, 1);
  std::string refusal;
  // Keeps enqueueing until the destructor below has stopped the pool; it then waits for this task.
  pool->enqueue([&] {
    for (;;) {
      try {
        pool->enqueue([] {});
      } catch (const std::runtime_error& error) {
        refusal = error.what();
        return;
      }
      std::this_thread::yield();
    }
  });
  pool.reset();
  // The destructor has joined the worker, so its write to refusal is finished before this read.
  EXPECT_EQ(refusal, "enqueue on stopped ThreadPool");
}

}  // namespace
}  // namespace framework::gpu
