// What waits on this side of a stream link, published by the link's write thread and read by the
// video's rate control. A budget above the link fills this backlog within milliseconds, while the
// round trip that would show the same queue only comes back once the queue has drained. A TCP
// socket's write thread adds the kernel's delivery-rate estimates taken while the link was kept
// busy, each new one once, until the rate control takes them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace sorvik_net::connectivity {

struct SendBacklogSample {
  std::chrono::steady_clock::time_point at;  // of the write thread's last write
  std::uint64_t written = 0;                 // bytes handed to the socket since the runtime started
  std::uint64_t waiting = 0;                 // bytes queued for the socket and not yet handed to it
};

class SendBacklog {
 public:
  // The length of the send queue in messages, read at each look; the write thread sets it while it
  // runs (and takes it away as it ends: it may hold the queue open).
  using QueueLength = std::function<std::size_t()>;

  void watch_queue(QueueLength length) {
    std::lock_guard lock(mutex_);
    queue_length_ = std::move(length);
  }
  // After a write: the bytes written so far, those the thread holds but has not written, and the
  // mean size of the messages it takes, at which the queue's messages are counted.
  void publish(std::chrono::steady_clock::time_point at, std::uint64_t written, std::uint64_t held,
               double message_bytes) {
    std::lock_guard lock(mutex_);
    last_ = Progress{at, written, held, message_bytes};
  }
  // A new estimate of the kernel's (bytes per second) taken while the socket had more to send
  // than the link carried: not app-limited. Kept until taken, the oldest dropped past kMostKept.
  void add_delivery_rate(double rate) {
    std::lock_guard lock(mutex_);
    if (delivery_rates_.size() >= kMostKept) delivery_rates_.erase(delivery_rates_.begin());
    delivery_rates_.push_back(rate);
  }
  // The estimates added since the last take.
  std::vector<double> take_delivery_rates() {
    std::lock_guard lock(mutex_);
    return std::exchange(delivery_rates_, {});
  }
  // Nothing before the first write; the waiting bytes as of now, even while a write blocks.
  std::optional<SendBacklogSample> latest() const {
    std::lock_guard lock(mutex_);
    if (!last_) return std::nullopt;
    const double queued = queue_length_ ? last_->message_bytes * static_cast<double>(queue_length_()) : 0;
    return SendBacklogSample{last_->at, last_->written, last_->held + static_cast<std::uint64_t>(queued)};
  }

 private:
  struct Progress {
    std::chrono::steady_clock::time_point at;
    std::uint64_t written;
    std::uint64_t held;
    double message_bytes;
  };
  static constexpr std::size_t kMostKept = 256;
  mutable std::mutex mutex_;
  std::optional<Progress> last_;
  std::vector<double> delivery_rates_;
  QueueLength queue_length_;
};

using SharedSendBacklog = std::shared_ptr<SendBacklog>;

}  // namespace sorvik_net::connectivity
