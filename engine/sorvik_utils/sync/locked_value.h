// One value read and replaced as a whole under its own lock: what `std::atomic<std::shared_ptr>`
// offers, without libstdc++ 12's lock bit hidden in the pointer, which ThreadSanitizer cannot see
// and reports as a race. A reader gets a copy (a shared pointer keeps its object alive).
#pragma once

#include <mutex>
#include <utility>

namespace sorvik_utils::sync {

template <typename T>
class LockedValue {
 public:
  LockedValue() = default;
  explicit LockedValue(T value) : value_(std::move(value)) {}

  T get() const {
    std::lock_guard held(lock_);
    return value_;
  }
  void set(T value) {
    std::lock_guard held(lock_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex lock_;
  T value_{};
};

}  // namespace sorvik_utils::sync
