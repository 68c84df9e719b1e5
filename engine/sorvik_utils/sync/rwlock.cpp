#include "sorvik_utils/sync/rwlock.h"

namespace sorvik_utils::sync {

bool RwLock::try_lock() {
  // Waiting writers do not stop a writer that need not wait, as before the word existed.
  std::uint32_t s = state_.load(std::memory_order_relaxed);
  while (!(s & (kWriter | kReaderMask))) {
    if (state_.compare_exchange_weak(s, s | kWriter, std::memory_order_acquire, std::memory_order_relaxed)) return true;
  }
  return false;
}

void RwLock::lock_slow() {
  if (try_lock()) return;
  std::unique_lock guard(mutex_);
  announce_writer_locked();
  writers_cv_.wait(guard, [&] { return take_as_waiting_writer_locked(); });
}

void RwLock::lock_shared_slow() {
  std::unique_lock guard(mutex_);
  readers_cv_.wait(guard, [&] { return take_as_waiting_reader_locked(); });
}

void RwLock::announce_writer_locked() {
  if (waiting_writers_++ == 0) state_.fetch_or(kWritersWait, std::memory_order_relaxed);
}

void RwLock::withdraw_writer_locked() {
  if (--waiting_writers_ > 0) return;
  // Readers held back by this writer alone may go.
  state_.fetch_and(~(kWritersWait | kReadersWait), std::memory_order_relaxed);
  readers_cv_.notify_all();
}

bool RwLock::take_as_waiting_writer_locked() {
  std::uint32_t s = state_.load(std::memory_order_relaxed);
  while (!(s & (kWriter | kReaderMask))) {
    std::uint32_t next = s | kWriter;
    if (waiting_writers_ == 1) next &= ~kWritersWait;
    if (state_.compare_exchange_weak(s, next, std::memory_order_acquire, std::memory_order_relaxed)) {
      --waiting_writers_;
      return true;
    }
  }
  return false;
}

bool RwLock::take_as_waiting_reader_locked() {
  if (try_lock_shared()) return true;
  // Announce, then look again: a writer that left before the announcement is seen now, and one
  // that leaves after it sees the bit and wakes us through the mutex we hold until we wait.
  state_.fetch_or(kReadersWait, std::memory_order_relaxed);
  return try_lock_shared();
}

void RwLock::wake_writer() {
  std::lock_guard guard(mutex_);
  writers_cv_.notify_one();
}

void RwLock::wake_after_writer() {
  std::lock_guard guard(mutex_);
  if (waiting_writers_ > 0) {
    writers_cv_.notify_one();
    return;
  }
  state_.fetch_and(~kReadersWait, std::memory_order_relaxed);
  readers_cv_.notify_all();
}

}  // namespace sorvik_utils::sync
