// Test helper: a lock and a condition for what connections report on their queues, so that a test
// thread can wait for it with a deadline (5 s: only a broken build waits that long).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform::network::testing {

struct GuardedWaits {
  std::mutex lock;
  std::condition_variable changed;

  // Makes `change` under the lock and wakes the waits.
  template <typename Change>
  void push(Change change) {
    std::lock_guard guard(lock);
    change();
    changed.notify_all();
  }
  template <typename Done>
  bool waitFor(Done done) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(5), done);
  }
};

}  // namespace platform::network::testing
