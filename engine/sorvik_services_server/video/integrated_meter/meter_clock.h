// The meter's time: a monotonic clock and a sleep, handed in so that tests run the meter on
// simulated time, and the wait for an interval's end built on them.
#pragma once

#include <chrono>
#include <memory>

namespace sorvik_services_server::video::integrated_meter {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

// The shortest interval: one sixtieth of a second.
inline constexpr Duration kIntervalLength{16'666'667};
// The last stretch of an interval that is polled rather than slept through: long enough to cover
// the sleep's overshoot (tens of microseconds once the thread's timer slack is cut, see
// system_meter_clock), short enough that five waits an interval do not keep a core spinning.
inline constexpr Duration kPollWindow{200'000};

class MeterClock {
 public:
  virtual ~MeterClock() = default;
  virtual Instant now() const = 0;
  virtual void sleep_for(Duration duration) const = 0;
};

// The steady clock and the thread's own sleep; one shared instance. A thread's first sleep cuts
// its timer slack to a microsecond, so that its sleeps end within kPollWindow.
std::shared_ptr<const MeterClock> system_meter_clock();

// Returns once the clock reads at least `end`: sleeps until kPollWindow before it, then polls the
// clock, so that an interval never ends early and a sleep that overshoots does not make it late.
void wait_until(const MeterClock& clock, Instant end);

// A periodic tick read without blocking: due one period after the start, and one period after it
// was last taken; ticks missed meanwhile do not pile up.
class Ticker {
 public:
  Ticker(Duration period, Instant start) : period_(period), due_(start + period) {}
  bool try_tick(Instant now);

 private:
  Duration period_;
  Instant due_;
};

}  // namespace sorvik_services_server::video::integrated_meter
