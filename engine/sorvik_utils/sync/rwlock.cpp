#include "sorvik_utils/sync/rwlock.h"

namespace sorvik_utils::sync {

void RwLock::lock() {
  std::unique_lock guard(mutex_);
  ++waiting_writers_;
  writers_cv_.wait(guard, [&] { return writer_free_locked(); });
  --waiting_writers_;
  writer_ = true;
}

bool RwLock::try_lock() {
  std::lock_guard guard(mutex_);
  if (!writer_free_locked()) return false;
  writer_ = true;
  return true;
}

void RwLock::unlock() {
  std::lock_guard guard(mutex_);
  writer_ = false;
  if (waiting_writers_ > 0) {
    writers_cv_.notify_one();
  } else {
    readers_cv_.notify_all();
  }
}

void RwLock::lock_shared() {
  std::unique_lock guard(mutex_);
  readers_cv_.wait(guard, [&] { return reader_free_locked(); });
  ++readers_;
}

bool RwLock::try_lock_shared() {
  std::lock_guard guard(mutex_);
  if (!reader_free_locked()) return false;
  ++readers_;
  return true;
}

void RwLock::unlock_shared() {
  std::lock_guard guard(mutex_);
  if (--readers_ == 0 && waiting_writers_ > 0) writers_cv_.notify_one();
}

}  // namespace sorvik_utils::sync
