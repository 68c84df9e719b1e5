/*
 * Lets a thread sleep on a semaphore that two sources can signal: a display report passed on by
 * the manager, or the watchdog thread that each wait starts. Both go through Semaphore::signal,
 * whose pending flag keeps the count at one or below. The watchdog is not told when the wait ends;
 * it goes on until it finds a display or its own time runs out.
 */
#include "framework/Foundation/qx_cg_display_reconfig_semaphore_waiter.h"

#include <algorithm>

#include "framework/Foundation/qx_assertion.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/thread.h"

namespace framework::foundation {
namespace {

constexpr std::string_view kTarget = "framework::foundation::display_reconfig";
constexpr std::string_view kWaitMethod = "-[QXCGDisplayReconfigSemaphoreWaiter waitWithTimeout:]";
constexpr std::size_t kMaxOnlineDisplays = 32;
constexpr auto kWatchdogPeriod = std::chrono::milliseconds(500);
// Longer timeouts wait this long: a steady-clock deadline holds no more.
constexpr std::uint64_t kLongestWaitSeconds = 100ull * 365 * 24 * 3600;

float seconds_between(WaitClock::TimePoint start, WaitClock::TimePoint end) {
  return std::chrono::duration<float>(end - start).count();
}

}  // namespace

void QXCGDisplayReconfigSemaphoreWaiter::Semaphore::signal() {
  // Only the caller that turns pending from false to true releases; releasing a binary semaphore
  // whose count is already one is undefined behaviour.
  if (!pending.exchange(true)) semaphore.release();
}

QXCGDisplayReconfigSemaphoreWaiter::QXCGDisplayReconfigSemaphoreWaiter(
    std::shared_ptr<platform::coregraphics::DisplayList> displays, std::shared_ptr<WaitClock> clock)
    : displays_(std::move(displays)), clock_(std::move(clock)) {}

void QXCGDisplayReconfigSemaphoreWaiter::displayConfigurationChanged(std::uint32_t, DisplayId) {
  // The arguments are ignored because the manager has already applied the filters.
  semaphore_->signal();
}

bool QXCGDisplayReconfigSemaphoreWaiter::waitWithTimeout(std::uint64_t seconds) {
  if (is_main_thread()) {
    log_assertion_failure("![NSThread isMainThread]", kWaitMethod,
                          "You'll deadlock if you try to waitWithTimeout: on main thread");
  }
  // Detached: it ends by itself and owns what it uses.
  sorvik_utils::thread::spawn_named("display-watchdog-thread",
                                    [seconds, semaphore = semaphore_, displays = displays_, clock = clock_] {
                                      watchdogThread(seconds, semaphore, *displays, *clock);
                                    });
  // The cap applies to this wait alone: the largest 64-bit value becomes 3,153,600,000 seconds,
  // while the watchdog gets the number uncapped.
  const bool signalled =
      clock_->acquire_for(semaphore_->semaphore, std::chrono::seconds(std::min(seconds, kLongestWaitSeconds)));
  // Cleared only after the semaphore was taken, so the next release finds its count at zero. After
  // a timeout the flag is left alone, as a late signal may have set it.
  if (signalled) semaphore_->pending = false;
  sorvik_utils::log::info(kTarget, "{} => {}", kWaitMethod, signalled ? 1 : 0);
  return signalled;
}

void QXCGDisplayReconfigSemaphoreWaiter::watchdogThread(std::uint64_t timeout,
                                                        const std::shared_ptr<Semaphore>& semaphore,
                                                        platform::coregraphics::DisplayList& displays,
                                                        WaitClock& clock) {
  sorvik_utils::log::info(kTarget, ">>>>> display-watchdog-thread starts");
  const auto start = clock.now();
  float runtime = 0.0f;
  // Looks once before the first sleep, so a display that is already online ends the wait without a
  // 0.5 s delay.
  DisplayId found = deviceDisplayID_vexaKit_code_dup(displays);
  while (found == 0) {
    clock.sleep_for(kWatchdogPeriod);
    runtime = seconds_between(start, clock.now());
    // Tested after each sleep and before the next look: with a timeout of 0 the thread sleeps
    // once, measures about 0.5 s and exits without looking again.
    if (runtime > static_cast<float>(timeout)) {
      sorvik_utils::log::info(kTarget, "<<<<< display-watchdog-thread exits with runtime: {:2.2f}s", runtime);
      return;
    }
    found = deviceDisplayID_vexaKit_code_dup(displays);
  }
  sorvik_utils::log::info(kTarget, "display-watchdog-thread success: {}", found);
  semaphore->signal();
  sorvik_utils::log::info(kTarget, "<<<<< display-watchdog-thread exits with runtime: {:2.2f}s", runtime);
}

DisplayId QXCGDisplayReconfigSemaphoreWaiter::deviceDisplayID_vexaKit_code_dup(
    platform::coregraphics::DisplayList& displays) {
  // A failed connection counts as no display, so the watchdog tries again after its next sleep.
  if (const auto error = displays.connection_error()) {
    sorvik_utils::log::error(kTarget, "CGGetOnlineDisplayList err: {}", *error);
    return 0;
  }
  const auto screens = displays.screens();
  const std::size_t count = std::min(screens.size(), kMaxOnlineDisplays);
  for (std::size_t i = 0; i < count; ++i) {
    // A screen without an id is skipped before its vendor is asked for.
    if (screens[i].id && displays.vendor_number(*screens[i].id) == kVexaDisplayVendorNumber) return *screens[i].id;
  }
  return 0;
}

}  // namespace framework::foundation
