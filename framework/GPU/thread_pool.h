// A fixed set of worker threads taking tasks in order from one queue. Tasks still queued when the
// pool is destroyed run before the destructor returns. enqueue may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include "sorvik_utils/thread.h"

namespace framework::gpu {

class ThreadPool {
 public:
  explicit ThreadPool(std::size_t threads);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool();

  // The future completes when the task has run (and carries what it threw). Throws
  // std::runtime_error "enqueue on stopped ThreadPool" once the pool is stopping.
  std::future<void> enqueue(std::function<void()> task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> tasks_;
  bool stop_ = false;
  std::vector<sorvik_utils::thread::JoinHandle<void>> workers_;
};

}  // namespace framework::gpu
