// What waits on this side of a stream link, published by the link's write thread and read by the
// video's rate control. A budget above the link fills this backlog within milliseconds, while the
// round trip that would show the same queue only comes back once the queue has drained.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace sorvik_net::connectivity {

struct SendBacklogSample {
  std::chrono::steady_clock::time_point at;
  std::uint64_t written = 0;  // bytes handed to the socket since the runtime started
  std::uint64_t waiting = 0;  // bytes queued for the socket and not yet handed to it
};

class SendBacklog {
 public:
  void publish(const SendBacklogSample& sample) {
    std::lock_guard lock(mutex_);
    latest_ = sample;
  }
  std::optional<SendBacklogSample> latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<SendBacklogSample> latest_;
};

using SharedSendBacklog = std::shared_ptr<SendBacklog>;

}  // namespace sorvik_net::connectivity
