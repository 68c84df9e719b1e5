#include "sorvik_services_server/video/integrated_meter/meter_clock.h"

#include <thread>

namespace sorvik_services_server::video::integrated_meter {
namespace {

class SystemMeterClock final : public MeterClock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(Duration duration) const override { std::this_thread::sleep_for(duration); }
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
    if (left > kPollWindow) clock.sleep_for(left - kPollWindow);
  }
}

bool Ticker::try_tick(Instant now) {
  if (now < due_) return false;
  due_ = now + period_;
  return true;
}

}  // namespace sorvik_services_server::video::integrated_meter
