// platform/power: the system's sleep and wake as the application sees them. On Linux, logind's
// PrepareForSleep signal over the system bus (DBUS_SYSTEM_BUS_ADDRESS when set), with a delay
// inhibitor held while awake so that the application may act before the machine sleeps; and a
// recording fake for tests.
#pragma once

#include <functional>
#include <memory>

namespace platform::power {

struct SleepHandlers {
  std::function<void()> willSleep;
  std::function<void()> didWake;
};

class PowerEvents {
 public:
  virtual ~PowerEvents() = default;
  // Delivers the events to `handlers` until stopped or destroyed. The handlers run on the
  // watcher's own thread, one at a time; the inhibitor is released only after willSleep returns.
  virtual void start(SleepHandlers handlers) = 0;
  // Waits until no handler runs any more; must not be called from a handler.
  virtual void stop() = 0;
};

// Over logind. Without a system bus or without logind it writes one Warn line and delivers nothing.
std::unique_ptr<PowerEvents> make_logind_power_events();

}  // namespace platform::power
