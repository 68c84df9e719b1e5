// A reader-writer lock that prefers writers: once a writer waits, new readers wait behind it, so
// a steady stream of readers cannot starve writers. It meets the SharedTimedMutex requirements
// (use std::shared_lock / std::unique_lock). Not reentrant: a thread that holds a read lock and
// asks for another while a writer waits deadlocks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace sorvik_utils::sync {

class RwLock {
 public:
  RwLock() = default;
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  void lock() {
    std::uint32_t free = 0;
    if (!state_.compare_exchange_strong(free, kWriter, std::memory_order_acquire, std::memory_order_relaxed)) {
      lock_slow();
    }
  }
  bool try_lock();
  void unlock() {
    if (state_.fetch_and(~kWriter, std::memory_order_release) & (kWritersWait | kReadersWait)) wake_after_writer();
  }

  void lock_shared() {
    if (!try_lock_shared()) lock_shared_slow();
  }
  bool try_lock_shared() {
    std::uint32_t s = state_.load(std::memory_order_relaxed);
    while (!(s & (kWriter | kWritersWait))) {
      if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed)) return true;
    }
    return false;
  }
  void unlock_shared() {
    // Only the last reader out wakes a writer, and only when one has announced itself.
    if ((state_.fetch_sub(1, std::memory_order_release) & (kReaderMask | kWritersWait)) == (kWritersWait | 1)) {
      wake_writer();
    }
  }

  template <typename Rep, typename Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& timeout) {
    return try_lock_until(std::chrono::steady_clock::now() + timeout);
  }
  template <typename Clock, typename Duration>
  bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline) {
    if (try_lock()) return true;
    std::unique_lock guard(mutex_);
    announce_writer_locked();
    const bool acquired = writers_cv_.wait_until(guard, deadline, [&] { return take_as_waiting_writer_locked(); });
    if (!acquired) withdraw_writer_locked();
    return acquired;
  }

  template <typename Rep, typename Period>
  bool try_lock_shared_for(const std::chrono::duration<Rep, Period>& timeout) {
    return try_lock_shared_until(std::chrono::steady_clock::now() + timeout);
  }
  template <typename Clock, typename Duration>
  bool try_lock_shared_until(const std::chrono::time_point<Clock, Duration>& deadline) {
    if (try_lock_shared()) return true;
    std::unique_lock guard(mutex_);
    return readers_cv_.wait_until(guard, deadline, [&] { return take_as_waiting_reader_locked(); });
  }

 private:
  // One word holds the whole lock, so that uncontended readers and writers touch only it; the
  // mutex and condition variables serve only threads that must wait. The two wait bits change
  // with atomic read-modify-writes, and a releaser that sees one takes the mutex before notifying:
  // a waiter sets its bit and re-checks under the mutex, so no wake-up falls between the two.
  static constexpr std::uint32_t kWriter = 1u << 31;
  // Some writer waits (waiting_writers_ > 0); new readers hold back.
  static constexpr std::uint32_t kWritersWait = 1u << 30;
  // Some reader may wait; cleared only under the mutex, by the one who then wakes them all.
  static constexpr std::uint32_t kReadersWait = 1u << 29;
  static constexpr std::uint32_t kReaderMask = kReadersWait - 1;

  void lock_slow();
  void lock_shared_slow();
  void wake_writer();
  void wake_after_writer();
  void announce_writer_locked();
  void withdraw_writer_locked();
  bool take_as_waiting_writer_locked();
  bool take_as_waiting_reader_locked();

  std::atomic<std::uint32_t> state_{0};
  std::mutex mutex_;
  std::condition_variable readers_cv_;
  std::condition_variable writers_cv_;
  std::size_t waiting_writers_ = 0;  // under mutex_
};

// A value behind an RwLock, reachable only through a guard. A write guard released while an
// exception unwinds through its scope marks the value poisoned (it may be half-changed); readers
// that care ask is_poisoned(). Nothing clears the mark.
template <typename T>
class RwLocked {
 public:
  template <typename Lock, typename Value>
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : lock_(std::move(other.lock_)),
          value_(other.value_),
          owner_(std::exchange(other.owner_, nullptr)),
          unwinding_(other.unwinding_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > unwinding_) {
        owner_->poisoned_.store(true, std::memory_order_release);
      }
    }

    Value* operator->() const { return value_; }
    Value& operator*() const { return *value_; }

   private:
    friend class RwLocked;
    // `owner` is set for write guards only: a failing reader changed nothing.
    Guard(Lock lock, Value* value, const RwLocked* owner)
        : lock_(std::move(lock)), value_(value), owner_(owner), unwinding_(std::uncaught_exceptions()) {}

    Lock lock_;
    Value* value_;
    const RwLocked* owner_;
    // Exceptions already in flight when the guard was made do not count as a failure inside it.
    int unwinding_;
  };
  using ReadGuard = Guard<std::shared_lock<RwLock>, const T>;
  using WriteGuard = Guard<std::unique_lock<RwLock>, T>;

  RwLocked() = default;
  template <typename... Args>
  explicit RwLocked(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  explicit RwLocked(T value) : value_(std::move(value)) {}

  [[nodiscard]] ReadGuard read() const { return ReadGuard(std::shared_lock(lock_), &value_, nullptr); }
  [[nodiscard]] WriteGuard write() { return WriteGuard(std::unique_lock(lock_), &value_, this); }

  [[nodiscard]] std::optional<ReadGuard> try_read() const {
    std::shared_lock guard(lock_, std::try_to_lock);
    if (!guard) return std::nullopt;
    return ReadGuard(std::move(guard), &value_, nullptr);
  }
  [[nodiscard]] std::optional<WriteGuard> try_write() {
    std::unique_lock guard(lock_, std::try_to_lock);
    if (!guard) return std::nullopt;
    return WriteGuard(std::move(guard), &value_, this);
  }

  // The lock itself, for callers that need to hold it across several steps.
  RwLock& raw_lock() const { return lock_; }

  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

 private:
  mutable RwLock lock_;
  mutable std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace sorvik_utils::sync
