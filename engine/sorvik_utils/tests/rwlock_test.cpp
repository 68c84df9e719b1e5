/*
 * These tests check RwLock, a lock for many readers or one writer that the standard guards can
 * use, and RwLocked, which ties such a lock to a value. Threads meet at the lock and counters or
 * recorded orders show who was inside together. A waiting writer holds back new readers, which
 * several tests also use to detect that the writer has arrived. Waits on other threads mostly have
 * a time limit, so that a lost wake-up shows as a failed check.
 */
#include "sorvik_utils/sync/rwlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "prompt.h"

namespace sorvik_utils::sync {
namespace {

using namespace std::chrono_literals;

using test::kPrompt;

// Waits until `condition` holds, for at most kPrompt.
template <typename F>
bool eventually(F condition) {
  // The steady clock is not moved by changes of the system time. The condition is asked before the
  // deadline, so one that already holds returns without sleeping. It may be asked many times and
  // must undo what it does.
  const auto deadline = std::chrono::steady_clock::now() + kPrompt;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Checked while compiling; these are the calls that std::unique_lock and std::shared_lock make.
static_assert(requires(RwLock & l) {
  l.lock();
  l.unlock();
  { l.try_lock() } -> std::same_as<bool>;
  l.lock_shared();
  l.unlock_shared();
  { l.try_lock_shared() } -> std::same_as<bool>;
});

TEST(RwLock, ReadersShareWritersExclude) {
  RwLock lock;
  std::shared_lock first(lock);
  std::shared_lock second(lock, std::try_to_lock);
  EXPECT_TRUE(second.owns_lock());
  // The asking thread is itself a reader, so the refusal follows from the state of the lock and
  // not from who asks.
  EXPECT_FALSE(lock.try_lock());
  second.unlock();
  first.unlock();

  // This blocks for good unless both shared holds were really given back.
  std::unique_lock writer(lock);
  EXPECT_FALSE(lock.try_lock_shared());
  EXPECT_FALSE(lock.try_lock());
  writer.unlock();
  EXPECT_TRUE(lock.try_lock_shared());
  lock.unlock_shared();
}

TEST(RwLock, ReadersRunConcurrently) {
  RwLock lock;
  // The count never goes down, so the reader that sees 2 first can leave without failing the
  // other.
  std::atomic<int> inside{0};
  auto reader = [&] {
    std::shared_lock guard(lock);
    ++inside;
    // Both readers must be inside together, or this waits out its limit.
    return eventually([&] { return inside.load() == 2; });
  };
  // The async policy gives each reader its own thread. A deferred one would not start before get,
  // and the first would wait alone.
  auto a = std::async(std::launch::async, reader);
  auto b = std::async(std::launch::async, reader);
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
}

TEST(RwLock, WaitingWriterKeepsNewReadersOut) {
  RwLock lock;
  std::vector<std::string> order;
  std::mutex order_mutex;
  auto record = [&](std::string what) {
    std::lock_guard guard(order_mutex);
    order.push_back(std::move(what));
  };

  lock.lock_shared();  // the first reader holds the lock
  auto writer = std::async(std::launch::async, [&] {
    std::unique_lock guard(lock);
    record("writer");
  });
  // Only a reader holds the lock, yet a new reader is refused once the writer waits.
  ASSERT_TRUE(eventually([&] {
    // A successful try means the writer is not waiting yet. That share must be given back, while
    // the first one stays and keeps the writer out.
    if (!lock.try_lock_shared()) return true;
    lock.unlock_shared();
    return false;
  }));
  std::atomic<bool> late_reader_in{false};
  auto late_reader = std::async(std::launch::async, [&] {
    std::shared_lock guard(lock);
    late_reader_in = true;
    record("late reader");
  });
  // Gives the late reader time to reach the lock; a slow start cannot make the check fail.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(late_reader_in.load()) << "a new reader overtook the waiting writer";

  // With the last share gone the writer enters first, and its release lets the late reader in.
  lock.unlock_shared();
  ASSERT_EQ(writer.wait_for(kPrompt), std::future_status::ready);
  ASSERT_EQ(late_reader.wait_for(kPrompt), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<std::string>{"writer", "late reader"}));
}

TEST(RwLock, WriterThatGivesUpLetsHeldBackReadersIn) {
  RwLock lock;
  lock.lock_shared();
  std::atomic<bool> reader_in{false};
  auto writer = std::async(std::launch::async, [&] { return lock.try_lock_for(60ms); });
  // Goes on once the writer is seen waiting, so that the reader started next is held back by it.
  ASSERT_TRUE(eventually([&] {
    if (!lock.try_lock_shared()) return true;
    lock.unlock_shared();
    return false;
  }));
  auto reader = std::async(std::launch::async, [&] {
    std::shared_lock guard(lock);
    reader_in = true;
  });
  EXPECT_FALSE(writer.get());  // timed out: the first reader still holds the lock
  // The first share is still held, so no release has happened since the writer came. The reader
  // can get in just because the writer gave up.
  ASSERT_EQ(reader.wait_for(kPrompt), std::future_status::ready);
  EXPECT_TRUE(reader_in.load());
  lock.unlock_shared();
}

TEST(RwLock, TimedLocks) {
  RwLock lock;
  EXPECT_TRUE(lock.try_lock_for(10ms));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(lock.try_lock_shared_for(30ms));
  // Only the lower bound is checked, since a loaded machine may wake the thread much later.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  EXPECT_FALSE(lock.try_lock_until(std::chrono::steady_clock::now() + 5ms));
  lock.unlock();
  EXPECT_TRUE(lock.try_lock_shared_until(std::chrono::steady_clock::now() + 5ms));
  lock.unlock_shared();
}

// Both fields are equal whenever no writer is inside, so a reader that finds them different was
// let in during a write.
TEST(RwLock, WritersAndReadersNeverSeeATornValue) {
  struct Pair {
    long a = 0;
    long b = 0;
  };
  RwLocked<Pair> pair;
  constexpr int kWrites = 3000;
  std::atomic<bool> done{false};
  std::atomic<long> torn{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < kWrites; ++i) {
        // The guard ends with each round, so the lock is taken anew for each pair of increments.
        auto guard = pair.write();
        ++guard->a;
        ++guard->b;
      }
    });
  }
  for (int r = 0; r < 4; ++r) {
    threads.emplace_back([&] {
      while (!done.load()) {
        auto guard = pair.read();
        if (guard->a != guard->b) ++torn;
      }
    });
  }
  // The writers are joined first and then done is set, so the readers keep reading during all the
  // writing. Without the flag they would never end.
  threads[0].join();
  threads[1].join();
  done = true;
  for (std::size_t i = 2; i < threads.size(); ++i) threads[i].join();
  EXPECT_EQ(torn.load(), 0);
  // Two writers with 3000 rounds each give 6000; a smaller sum would mean lost increments.
  EXPECT_EQ(pair.read()->a, 2 * kWrites);
}

// A release racing a waiter's arrival still wakes that waiter: for each pair of holder and
// blocking waiter, the holder lets go just as the waiter comes, many times over.
TEST(RwLock, ReleaseRacingAWaiterWakesIt) {
  struct Case {
    const char* name;
    bool holder_writes;
    bool waiter_writes;
  };
  // Reader then reader is left out, as the second would not have to wait.
  for (const Case& c : {Case{"reader then writer", false, true}, Case{"writer then reader", true, false},
                        Case{"writer then writer", true, true}}) {
    RwLock lock;
    for (int round = 0; round < 500; ++round) {
      c.holder_writes ? lock.lock() : lock.lock_shared();
      auto waiter = std::async(std::launch::async, [&] {
        c.waiter_writes ? lock.lock() : lock.lock_shared();
        c.waiter_writes ? lock.unlock() : lock.unlock_shared();
      });
      // Odd rounds give the waiter a chance to come before the release and even rounds release at
      // once, so both orders are likely to occur.
      if (round % 2) std::this_thread::yield();
      c.holder_writes ? lock.unlock() : lock.unlock_shared();
      ASSERT_EQ(waiter.wait_for(kPrompt), std::future_status::ready) << c.name << ", round " << round;
    }
  }
}

// Blocking, trying and timed locks of both kinds mixed on a few threads: nobody is ever inside
// beside a writer, and every thread finishes, which a lost wake-up would prevent.
TEST(RwLock, MixedWaitersAllFinishAndExcludeWriters) {
  RwLock lock;
  std::atomic<int> readers_inside{0};
  std::atomic<int> writers_inside{0};
  std::atomic<long> violations{0};
  // Both sides first count themselves in and then look at the other count. Of a reader and a
  // writer inside together, at least one therefore sees the other. A writer also expects to find
  // no other writer, while readers may overlap.
  auto as_writer = [&] {
    if (writers_inside.fetch_add(1) != 0 || readers_inside.load() != 0) ++violations;
    writers_inside.fetch_sub(1);
  };
  auto as_reader = [&] {
    readers_inside.fetch_add(1);
    if (writers_inside.load() != 0) ++violations;
    readers_inside.fetch_sub(1);
  };
  constexpr int kRounds = 4000;
  using Step = void (*)(RwLock&, const std::function<void()>&);
  // The flag tells which of the two checks belongs to the step. Trying and timed steps run it just
  // when they got the lock, so giving up is no violation.
  const std::vector<std::pair<Step, bool>> steps = {
      {[](RwLock& l, const std::function<void()>& f) { std::unique_lock g(l); f(); }, true},
      {[](RwLock& l, const std::function<void()>& f) { if (std::unique_lock g(l, std::try_to_lock); g) f(); }, true},
      {[](RwLock& l, const std::function<void()>& f) { if (std::unique_lock g(l, 50us); g) f(); }, true},
      {[](RwLock& l, const std::function<void()>& f) { std::shared_lock g(l); f(); }, false},
      {[](RwLock& l, const std::function<void()>& f) { if (std::shared_lock g(l, std::try_to_lock); g) f(); }, false},
      {[](RwLock& l, const std::function<void()>& f) { if (std::shared_lock g(l, 50us); g) f(); }, false},
  };
  std::vector<std::future<void>> threads;
  for (std::size_t t = 0; t < 8; ++t) {
    threads.push_back(std::async(std::launch::async, [&, t] {
      const std::function<void()> writer = as_writer, reader = as_reader;
      for (int i = 0; i < kRounds; ++i) {
        // The stride is 1, 2 or 3 depending on the thread, so threads take different mixes. Thread
        // 0 goes through the six steps in turn, thread 1 takes 1, 3, 5, and thread 2 alternates
        // between 2 and 5, the timed writer and the timed reader.
        const auto& [step, writes] = steps[(t + static_cast<std::size_t>(i) * (t % 3 + 1)) % steps.size()];
        step(lock, writes ? writer : reader);
      }
    }));
  }
  for (auto& thread : threads) ASSERT_EQ(thread.wait_for(4 * kPrompt), std::future_status::ready) << "a waiter was never woken";
  EXPECT_EQ(violations.load(), 0);
  // This succeeds when neither a share nor a writer's hold is left over.
  EXPECT_TRUE(lock.try_lock());  // nothing left held
  lock.unlock();
}

TEST(RwLocked, GuardsGiveTheRightAccess) {
  // The arguments after in_place build the vector in the lock: three elements of value 7.
  RwLocked<std::vector<int>> values(std::in_place, 3, 7);
  {
    auto read = values.read();
    // Reading gives access to a const value, so a change through a read guard does not compile.
    static_assert(std::is_const_v<std::remove_reference_t<decltype(*read)>>);
    EXPECT_EQ(read->size(), 3u);
    EXPECT_TRUE(values.try_read().has_value());
    EXPECT_FALSE(values.try_write().has_value());
  }
  {
    auto write = values.write();
    write->push_back(8);
    EXPECT_FALSE(values.try_read().has_value());
  }
  EXPECT_EQ((*values.read()).back(), 8);
  auto moved = values.try_write();
  ASSERT_TRUE(moved);
  (*moved)->clear();
  // Destroys the guard and so releases the lock; the read below would otherwise wait forever.
  moved.reset();
  EXPECT_TRUE(values.read()->empty());
}

// Only a writer that fails inside its guard poisons; a failing reader, a writer made while another
// failure was already unwinding, and a moved-from guard do not.
TEST(RwLocked, AWriterFailingInsideItsGuardPoisonsTheValue) {
  RwLocked<int> read_failure(1);
  EXPECT_THROW(
      {
        auto read = read_failure.read();
        throw std::runtime_error("reader");
      },
      std::runtime_error);
  EXPECT_FALSE(read_failure.is_poisoned());

  RwLocked<int> made_while_unwinding(1);
  // Its destructor takes and releases a write guard while the outer exception is in flight. The
  // write must succeed, and the mark must stay off because that exception did not begin inside the
  // guard.
  struct WritesOnUnwind {
    RwLocked<int>* value;
    ~WritesOnUnwind() { *value->write() = 2; }
  };
  EXPECT_THROW(
      {
        WritesOnUnwind w{&made_while_unwinding};
        throw std::runtime_error("outer");
      },
      std::runtime_error);
  EXPECT_FALSE(made_while_unwinding.is_poisoned());
  EXPECT_EQ(*made_while_unwinding.read(), 2);

  RwLocked<int> write_failure(1);
  EXPECT_THROW(
      {
        auto moved = write_failure.try_write();
        auto write = std::move(*moved);
        *write = 5;
        throw std::runtime_error("writer");
      },
      std::runtime_error);
  EXPECT_TRUE(write_failure.is_poisoned());
  // Unlike Mutex, whose lock returns an error once poisoned, read still gives a guard here. A
  // caller that cares must ask is_poisoned.
  EXPECT_EQ(*write_failure.read(), 5);  // the value stays reachable; the mark tells readers
}

}  // namespace
}  // namespace sorvik_utils::sync
