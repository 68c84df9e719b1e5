// Test support shared across packages: texts that callbacks record from any thread, in order, for a
// test thread to wait on (a safety limit of 10 s, not a timing check) or to read once whatever was
// still owed had a moment to arrive.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class RecordedTexts {
 public:
  void add(std::string text) {
    std::lock_guard hold(lock_);
    texts_.push_back(std::move(text));
    changed_.notify_all();
  }
  // True once at least `count` were recorded.
  bool waitCount(std::size_t count) {
    std::unique_lock hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return texts_.size() >= count; });
  }
  std::vector<std::string> texts() {
    std::lock_guard hold(lock_);
    return texts_;
  }
  // All recorded, after a pause long enough for a callback still owed to have run.
  std::vector<std::string> afterAWhile() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::lock_guard hold(lock_);
    return texts_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
};

}  // namespace test_support
