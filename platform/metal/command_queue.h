// The one queue through which a device's work is submitted: each submission runs to completion
// before the next starts, in the order callers reach the queue, on the submitting thread. Callers
// on several threads (a frame's diff and the readback worker) thereby never overlap on the images.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "platform/metal/diff_device.h"

namespace platform::metal {

class CommandQueue {
 public:
  explicit CommandQueue(std::shared_ptr<DiffDevice> device) : device_(std::move(device)) {}

  const std::shared_ptr<DiffDevice>& device() const { return device_; }

  // Runs `work(device)` and returns its result once it completed.
  template <typename F>
  decltype(auto) submit_and_wait(F&& work) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(work)(*device_);
  }

 private:
  std::shared_ptr<DiffDevice> device_;
  std::mutex mutex_;
};

}  // namespace platform::metal
