/*
 * Supplies the real clock and sleep, the wait that paces intervals, and the periodic tick.
 */
#include "sorvik_services_server/video/integrated_meter/meter_clock.h"

#include <sys/prctl.h>

#include <thread>

namespace sorvik_services_server::video::integrated_meter {
namespace {

class SystemMeterClock final : public MeterClock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(Duration duration) const override {
    // The default slack (50 µs) would let a sleep overshoot the poll window; set once per thread.
    thread_local const bool slack_cut = prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0) == 0;
    (void)slack_cut;
    std::this_thread::sleep_for(duration);
  }

 private:
  static constexpr unsigned long kTimerSlackNs = 1'000;
};

}  // namespace

std::shared_ptr<const MeterClock> system_meter_clock() {
  static const auto clock = std::make_shared<const SystemMeterClock>();
  return clock;
}

void wait_until(const MeterClock& clock, Instant end) {
  for (;;) {
    const Instant now = clock.now();
    if (now >= end) return;
    const Duration left = end - now;
    // With 16,666,667 ns left it sleeps 16,466,667 and checks again; at 200,000 ns or less it only
    // polls.
    if (left > kPollWindow) clock.sleep_for(left - kPollWindow);
  }
}

bool Ticker::try_tick(Instant now) {
  if (now < due_) return false;
  // Counted from now, not from the old due time: with a 4,000 ns period, a tick due at 4,000 but
  // taken at 9,500 is next due at 13,500.
  due_ = now + period_;
  return true;
}

}  // namespace sorvik_services_server::video::integrated_meter
