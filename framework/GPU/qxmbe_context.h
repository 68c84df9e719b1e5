// The compute device of an engine with its one command queue. Made once and shared; the device
// and queue never change, so any thread may read them.
#pragma once

#include <memory>

#include "platform/metal/command_queue.h"
#include "platform/metal/diff_device.h"

namespace framework::gpu {

class QXMBEContext {
 public:
  // With the given device, or the system default device when it is null.
  static std::shared_ptr<QXMBEContext> newContext(std::shared_ptr<platform::metal::DiffDevice> device);
  static std::shared_ptr<QXMBEContext> newContext();

  explicit QXMBEContext(std::shared_ptr<platform::metal::DiffDevice> device);

  const std::shared_ptr<platform::metal::DiffDevice>& device() const { return queue_.device(); }
  platform::metal::CommandQueue& commandQueue() { return queue_; }

 private:
  platform::metal::CommandQueue queue_;
};

}  // namespace framework::gpu
