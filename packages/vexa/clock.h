// The time source of the dongle driver: what it reads to measure and how it waits between
// attempts. Injected so that tests run the driver's retries on a virtual clock. Implementations
// are safe from any thread.
#pragma once

#include <chrono>
#include <memory>

namespace vexa {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // Blocks the calling thread for `duration` (a virtual clock only moves on).
  virtual void sleep(std::chrono::nanoseconds duration) = 0;

  // The steady clock and real sleeps; one shared instance.
  static std::shared_ptr<Clock> system();
};

}  // namespace vexa
