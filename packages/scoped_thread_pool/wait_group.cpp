#include "scoped_thread_pool/wait_group.h"

namespace scoped_thread_pool {

void WaitGroup::complete() {
  if (pending_.fetch_sub(1) == 1) {
    // Taking the lock orders the wake-up after a waiter's check of the count.
    std::lock_guard lock(lock_);
    signal_.notify_all();
  }
}

void WaitGroup::poison() {
  poisoned_.store(true);
  complete();
}

void WaitGroup::wait() {
  std::unique_lock lock(lock_);
  signal_.wait(lock, [this] { return pending_.load() == 0; });
}

void WaitGroup::join() {
  wait();
  if (poisoned_.load()) throw Poisoned();
}

}  // namespace scoped_thread_pool
