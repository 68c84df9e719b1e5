// Test helper: what a callback was called with, kept in order from any thread, and a wait until
// the calls so far satisfy a test; the wait is bounded so that a fault fails instead of hanging.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::contract {

template <typename Call>
class Recorder {
 public:
  void add(Call call) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
    }
    changed_.notify_all();
  }
  template <typename Done>
  bool wait_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(std::as_const(calls_)); });
  }
  bool wait_for_count(std::size_t count) {
    return wait_until([count](const std::vector<Call>& calls) { return calls.size() >= count; });
  }
  std::vector<Call> all() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

}  // namespace platform::contract
