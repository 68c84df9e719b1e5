/*
 * These tests cover a mutex that owns its value and becomes poisoned when a holder leaves by an
 * exception. lock and try_lock return either a guard or an error, so the tests look at the result
 * before they reach through it to the value.
 */
#include "sorvik_utils/sync/mutex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

using sorvik_utils::sync::Mutex;
using sorvik_utils::sync::PoisonError;
using sorvik_utils::sync::TryLockError;

// The guard lives inside the try block, so unwinding destroys it before the handler runs, and that
// release poisons the mutex.
void fail_while_holding(Mutex<int>& m) {
  try {
    auto guard = m.lock();
    **guard = 7;
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(PoisoningMutex, AHolderLeavingByExceptionPoisonsEveryLaterLock) {
  Mutex<int> m(1);
  fail_while_holding(m);
  EXPECT_TRUE(m.is_poisoned());
  auto locked = m.lock();
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().message(), "poisoned lock: another task failed inside");
  EXPECT_EQ(locked.error().debug(), "PoisonError { .. }");
  auto tried = m.try_lock();
  ASSERT_FALSE(tried.has_value());
  EXPECT_EQ(tried.error(), TryLockError::Poisoned);
  // The poisoned lock is released at once: another thread is not left waiting.
  std::thread other([&] { EXPECT_FALSE(m.lock().has_value()); });
  other.join();
}

TEST(PoisoningMutex, AnOrdinaryReleaseAndAGuardMadeWhileUnwindingLeaveItClean) {
  Mutex<int> m(1);
  {
    auto guard = m.lock();
    ASSERT_TRUE(guard.has_value());
    **guard = 2;
  }
  try {
    throw std::runtime_error("already failing");
  } catch (...) {
    // The exception is already caught here, so no unwinding is going on when this guard is
    // released.
    auto guard = m.lock();  // taken inside a handler, released normally
    ASSERT_TRUE(guard.has_value());
  }
  struct Cleanup {
    Mutex<int>& m;
    // A guard made and released entirely during another exception's unwinding is no failure inside it.
    ~Cleanup() { (void)m.lock(); }
  };
  try {
    // Unwinding destroys c, whose destructor takes and drops a guard while the exception is in
    // flight.
    Cleanup c{m};
    throw std::runtime_error("unrelated");
  } catch (...) {
  }
  EXPECT_FALSE(m.is_poisoned());
  EXPECT_EQ(**m.lock(), 2);
}

TEST(PoisoningMutex, TryLockReportsABusyLock) {
  Mutex<int> m(1);
  auto held = m.lock();
  ASSERT_TRUE(held.has_value());
  std::thread other([&] {
    auto tried = m.try_lock();
    // A failed ASSERT here leaves just the lambda, so the join still happens.
    ASSERT_FALSE(tried.has_value());
    EXPECT_EQ(tried.error(), TryLockError::WouldBlock);
  });
  other.join();
}

}  // namespace
