// A value behind a mutex that remembers a failed holder: a guard released while an exception
// unwinds through its scope marks the mutex poisoned, and every later lock reports PoisonError
// instead of handing out a value that may be half-changed. Threads that meet a poisoned lock end
// with their failure text; nothing clears the mark.
#pragma once

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace sorvik_utils::sync {

// A holder of the lock failed while holding it.
struct PoisonError {
  std::string_view message() const { return "poisoned lock: another task failed inside"; }
  std::string debug() const { return "PoisonError { .. }"; }
  friend bool operator==(const PoisonError&, const PoisonError&) = default;
};

enum class TryLockError { WouldBlock, Poisoned };

constexpr std::string_view to_string(TryLockError e) {
  return e == TryLockError::WouldBlock ? "try_lock failed because the operation would block"
                                       : "poisoned lock: another task failed inside";
}
constexpr std::string_view debug(TryLockError e) { return e == TryLockError::WouldBlock ? "WouldBlock" : "Poisoned(..)"; }

template <typename T>
class Mutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), unwinding_(other.unwinding_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > unwinding_) {
        owner_->poisoned_.store(true, std::memory_order_release);
      }
    }

    T* operator->() const { return &owner_->value_; }
    T& operator*() const { return owner_->value_; }

   private:
    friend class Mutex;
    Guard(Mutex* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), unwinding_(std::uncaught_exceptions()) {}

    Mutex* owner_;
    std::unique_lock<std::mutex> lock_;
    // Exceptions already in flight when the guard was made do not count as a failure inside it.
    int unwinding_;
  };

  Mutex() : value_() {}
  explicit Mutex(T value) : value_(std::move(value)) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Waits for the lock; a poisoned mutex is released again at once and reported.
  [[nodiscard]] std::expected<Guard, PoisonError> lock() {
    std::unique_lock lock(mutex_);
    if (is_poisoned()) return std::unexpected(PoisonError{});
    return Guard(this, std::move(lock));
  }

  [[nodiscard]] std::expected<Guard, TryLockError> try_lock() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::unexpected(TryLockError::WouldBlock);
    if (is_poisoned()) return std::unexpected(TryLockError::Poisoned);
    return Guard(this, std::move(lock));
  }

  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace sorvik_utils::sync
