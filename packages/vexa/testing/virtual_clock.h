// A `vexa::Clock` that never blocks: sleeping moves its time on and is remembered. Safe from any
// thread.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "vexa/clock.h"

namespace vexa::testing {

class VirtualClock final : public Clock {
 public:
  time_point now() const override;
  void sleep(std::chrono::nanoseconds duration) override;

  void advance(std::chrono::nanoseconds by);
  std::vector<std::chrono::nanoseconds> sleeps() const;
  std::chrono::nanoseconds slept() const;

 private:
  mutable std::mutex mutex_;
  time_point now_{};
  std::vector<std::chrono::nanoseconds> sleeps_;
};

}  // namespace vexa::testing
