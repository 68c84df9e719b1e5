/*
 * Runs queued tasks on named worker threads. enqueue wraps a function in a packaged_task, hands
 * back its future and wakes one worker; work() takes tasks from the front until the pool is
 * stopping and the queue is empty. mutex_ guards both stop_ and tasks_.
 */
#include "framework/GPU/thread_pool.h"

#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace framework::gpu {

ThreadPool::ThreadPool(std::size_t threads) {
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    workers_.push_back(sorvik_utils::thread::spawn_named("ThreadPool", [this] { work(); }));
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a worker cannot miss the wake-up between checking its condition and
    // starting to wait.
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) (void)worker.join();
}

std::future<void> ThreadPool::enqueue(std::function<void()> task) {
  std::packaged_task<void()> packaged(std::move(task));
  std::future<void> done = packaged.get_future();
  {
    std::lock_guard lock(mutex_);
    // Checked under the same lock as the push, so no task gets in once the workers may have left.
    if (stop_) throw std::runtime_error("enqueue on stopped ThreadPool");
    tasks_.push_back(std::move(packaged));
  }
  wake_.notify_one();
  return done;
}

void ThreadPool::work() {
  for (;;) {
    std::packaged_task<void()> task;
    try {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
      if (stop_ && tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    } catch (const std::system_error& error) {
      std::fprintf(stderr, "ThreadPool::ThreadPool(): error create lock for condition variable: %s", error.what());
      return;
    }
    // Runs without the lock, so other workers can take tasks meanwhile; a thrown exception goes
    // into the future and does not end this loop.
    task();
  }
}

}  // namespace framework::gpu
