// A count of registered units of work (tasks of a scope, or live workers of a pool) that one or
// more threads wait on. Shared between threads through a std::shared_ptr; every operation may be
// called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stdexcept>

namespace scoped_thread_pool {

// A unit registered with the group ended by throwing: "WaitGroup explicitly poisoned!".
class Poisoned : public std::runtime_error {
 public:
  Poisoned() : std::runtime_error("WaitGroup explicitly poisoned!") {}
};

class WaitGroup {
 public:
  // Registers one unit; done before the unit is handed over, so join cannot miss it.
  void submit() { pending_.fetch_add(1); }
  // Ends one unit; the last one wakes every waiter.
  void complete();
  // Ends one unit that failed; every later join throws Poisoned.
  void poison();
  // Sleeps until no unit is pending, then throws Poisoned if any unit failed.
  void join();
  // Sleeps until no unit is pending; never throws.
  void wait();

  std::size_t pending() const { return pending_.load(); }
  bool is_poisoned() const { return poisoned_.load(); }

 private:
  std::atomic<std::size_t> pending_{0};
  std::atomic<bool> poisoned_{false};
  std::mutex lock_;
  std::condition_variable signal_;
};

}  // namespace scoped_thread_pool
