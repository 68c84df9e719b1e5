// The display stream's frame queue: a ring of fixed capacity guarded by one mutex. Each call
// takes the mutex once, so a store that replaces a waiting item is one step for the reader.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace framework::gpu {

template <typename T>
class CircularBuffer {
 public:
  explicit CircularBuffer(std::size_t capacity) : slots_(capacity) {}

  bool empty() const {
    std::lock_guard lock(mutex_);
    return read_ == write_;
  }

  // The oldest item, or a default one when none waits.
  T get() {
    std::lock_guard lock(mutex_);
    if (read_ == write_) return T{};
    T item = std::move(slots_[read_]);
    slots_[read_] = T{};
    read_ = (read_ + 1) % slots_.size();
    return item;
  }

  // Stores `item`. When exactly one item waits, it is taken out first and handed back, so at
  // most one item ever waits; a full ring drops its oldest item, handed back as well.
  std::optional<T> replaceOrPut(T item) {
    std::lock_guard lock(mutex_);
    std::optional<T> out;
    if ((read_ + 1) % slots_.size() == write_) {
      out = std::move(slots_[read_]);
      slots_[read_] = T{};
      read_ = write_;
    }
    slots_[write_] = std::move(item);
    write_ = (write_ + 1) % slots_.size();
    if (write_ == read_) {
      out = std::move(slots_[read_]);
      slots_[read_] = T{};
      read_ = (read_ + 1) % slots_.size();
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<T> slots_;
  std::size_t read_ = 0;
  std::size_t write_ = 0;
};

}  // namespace framework::gpu
