// A waiter that a background thread blocks on until the next matching reconfiguration report,
// until a display of the display product is online, or until a timeout. Each wait starts a
// detached watchdog thread that looks for such a display every 0.5 s and ends by itself; the
// watchdog shares only the semaphore (and the display list and clock) with the waiter, so the
// waiter may be released while it runs. Used once: a signal nobody takes stays pending, and
// further signals before it is taken fold into it (the semaphore is binary).
#pragma once

#include <atomic>
#include <memory>
#include <semaphore>

#include "framework/Foundation/qx_cg_display_reconfig_observer.h"
#include "framework/Foundation/wait_clock.h"

namespace framework::foundation {

class QXCGDisplayReconfigSemaphoreWaiter final : public QXCGDisplayReconfigWaiter,
                                                  public QXCGDisplayReconfigObserver {
 public:
  QXCGDisplayReconfigSemaphoreWaiter(std::shared_ptr<platform::coregraphics::DisplayList> displays,
                                     std::shared_ptr<WaitClock> clock);

  // Signals the semaphore.
  void displayConfigurationChanged(std::uint32_t flags, DisplayId display) override;
  // Blocks the calling thread (logged, not refused, on the main thread): true when signalled
  // within `seconds`.
  bool waitWithTimeout(std::uint64_t seconds) override;

  // The first online display of the display product (of at most 32), or 0.
  static DisplayId deviceDisplayID_vexaKit_code_dup(platform::coregraphics::DisplayList& displays);

  struct Semaphore {
    std::binary_semaphore semaphore{0};
    std::atomic<bool> pending{false};  // released and not yet taken: never release twice
    void signal();
  };

 private:
  static void watchdogThread(std::uint64_t timeout, const std::shared_ptr<Semaphore>& semaphore,
                             platform::coregraphics::DisplayList& displays, WaitClock& clock);

  std::shared_ptr<Semaphore> semaphore_ = std::make_shared<Semaphore>();
  std::shared_ptr<platform::coregraphics::DisplayList> displays_;
  std::shared_ptr<WaitClock> clock_;
};

}  // namespace framework::foundation
