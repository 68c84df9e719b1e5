/*
 * Provides the real clock: steady time and sleeps that block the calling thread, built on first
 * use and shared by all callers.
 */
#include "vexa/clock.h"

#include <thread>

namespace vexa {
namespace {

class SystemClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

std::shared_ptr<Clock> Clock::system() {
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace vexa
