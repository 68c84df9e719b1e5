// The monotonic clock of the video service's time stamps, handed in so that tests can drive it.
#pragma once

#include <chrono>
#include <memory>

namespace sorvik_services_server::video {

using Instant = std::chrono::steady_clock::time_point;

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual Instant now() const = 0;
};

// The process's steady clock; one shared instance.
std::shared_ptr<const MonotonicClock> steady_clock();

}  // namespace sorvik_services_server::video
