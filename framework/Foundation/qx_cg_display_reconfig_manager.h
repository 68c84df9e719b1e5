// The fan-out of display reconfiguration reports: one callback registered with the window system,
// any number of watchers, each with its own filter (change flags, the display product's displays
// only, one report or all). Watchers are held weakly and keyed by their address, so one watcher
// has one registration. Reports are dispatched on the report source's event thread, outside the
// lock, so a watcher may register and remove from inside its callback. All methods are
// thread-safe. The process-wide manager lives until the process ends.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "framework/Foundation/qx_cg_display_reconfig_observer.h"
#include "framework/Foundation/wait_clock.h"
#include "platform/coregraphics/display_reconfiguration.h"

namespace framework::foundation {

class QXCGDisplayReconfigSemaphoreWaiter;

class QXCGDisplayReconfigManager {
 public:
  struct Services {
    std::shared_ptr<platform::coregraphics::ReconfigurationEvents> events;
    std::shared_ptr<platform::coregraphics::DisplayList> displays;
    std::shared_ptr<WaitClock> clock;
  };

  // Over the machine's reconfiguration reports and display list.
  static QXCGDisplayReconfigManager& sharedManager();

  // Registers the reconfiguration callback for as long as the manager lives.
  explicit QXCGDisplayReconfigManager(Services services);
  QXCGDisplayReconfigManager(const QXCGDisplayReconfigManager&) = delete;
  QXCGDisplayReconfigManager& operator=(const QXCGDisplayReconfigManager&) = delete;

  // Registers `watcher`, replacing its earlier registration.
  void addObserver(const std::shared_ptr<QXCGDisplayReconfigObserver>& watcher, std::uint32_t expectedFlags = 0,
                   bool vexaOnly = false, bool oneShot = false);
  // Nothing happens when `watcher` has no registration.
  void removeObserver(const QXCGDisplayReconfigObserver* watcher);

  // A new waiter, registered one-shot with these filters; the caller keeps it alive.
  std::shared_ptr<QXCGDisplayReconfigSemaphoreWaiter> prepareForWaitWithFlags(std::uint32_t flags, bool vexaOnly);

  // The registrations now, by key.
  std::map<std::string, std::shared_ptr<const QXCGDisplayReconfigObserverItem>> observers() const;

  // The report dispatch, on the calling thread.
  void displayHadEventWithFlags(DisplayId display, std::uint32_t flags);

 private:
  static std::string keyOf(const QXCGDisplayReconfigObserver* watcher);
  void removeObserverItem(const std::shared_ptr<const QXCGDisplayReconfigObserverItem>& item);

  Services services_;
  mutable std::mutex lock_;
  std::unordered_map<std::string, std::shared_ptr<const QXCGDisplayReconfigObserverItem>> observers_;
  platform::coregraphics::ReconfigurationRegistration registration_;  // last: released first
};

// The reconfiguration callback: forwards to `manager`'s dispatch; a null manager is logged and
// the report goes nowhere.
void QXCGDisplayConfigWatcherReconfigurationCallback(DisplayId display, std::uint32_t flags,
                                                      QXCGDisplayReconfigManager* manager);

}  // namespace framework::foundation
