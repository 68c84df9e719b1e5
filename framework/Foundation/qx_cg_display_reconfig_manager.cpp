/*
 * Takes each display report from the registered callback to displayHadEventWithFlags, which copies
 * the registrations under the lock and then filters and calls watchers from that copy. The lock
 * guards only the map; the items in it never change and are replaced whole, which is why the
 * copies can be read without it.
 */
#include "framework/Foundation/qx_cg_display_reconfig_manager.h"

#include <fmt/format.h>

#include <vector>

#include "framework/Foundation/qx_assertion.h"
#include "framework/Foundation/qx_cg_display_reconfig_semaphore_waiter.h"

namespace framework::foundation {

QXCGDisplayReconfigManager& QXCGDisplayReconfigManager::sharedManager() {
  // Never released: the window system's callback stays registered until the process ends.
  static QXCGDisplayReconfigManager* const manager = new QXCGDisplayReconfigManager(
      {platform::coregraphics::system_reconfiguration_events(), platform::coregraphics::system_display_list(),
       system_wait_clock()});
  return *manager;
}

QXCGDisplayReconfigManager::QXCGDisplayReconfigManager(Services services) : services_(std::move(services)) {
  // The callback captures this, so the manager must stay at one address. Every other member is
  // already built when reports can begin, because registration_ is declared last.
  registration_ = services_.events->register_callback([this](DisplayId display, std::uint32_t flags) {
    QXCGDisplayConfigWatcherReconfigurationCallback(display, flags, this);
  });
}

std::string QXCGDisplayReconfigManager::keyOf(const QXCGDisplayReconfigObserver* watcher) {
  // The key is the address as text, so a new watcher at a dead one's address replaces the stale
  // entry.
  return fmt::format("{}", fmt::ptr(watcher));
}

void QXCGDisplayReconfigManager::addObserver(const std::shared_ptr<QXCGDisplayReconfigObserver>& watcher,
                                             std::uint32_t expectedFlags, bool vexaOnly, bool oneShot) {
  auto item = std::make_shared<const QXCGDisplayReconfigObserverItem>(keyOf(watcher.get()), watcher, expectedFlags,
                                                                      vexaOnly, oneShot);
  std::lock_guard lock(lock_);
  observers_.insert_or_assign(item->key(), std::move(item));
}

// A dispatch already under way works from its own copy, so the watcher may still receive that
// report after this returns.
void QXCGDisplayReconfigManager::removeObserver(const QXCGDisplayReconfigObserver* watcher) {
  std::lock_guard lock(lock_);
  observers_.erase(keyOf(watcher));
}

void QXCGDisplayReconfigManager::removeObserverItem(const std::shared_ptr<const QXCGDisplayReconfigObserverItem>& item) {
  std::lock_guard lock(lock_);
  // Only this very item: its watcher may have registered anew since the copy was taken.
  if (auto it = observers_.find(item->key()); it != observers_.end() && it->second == item) observers_.erase(it);
}

std::shared_ptr<QXCGDisplayReconfigSemaphoreWaiter> QXCGDisplayReconfigManager::prepareForWaitWithFlags(
    std::uint32_t flags, bool vexaOnly) {
  auto waiter = std::make_shared<QXCGDisplayReconfigSemaphoreWaiter>(services_.displays, services_.clock);
  // Registering before the caller starts to wait means a report arriving in between is kept in the
  // waiter's semaphore and not lost.
  addObserver(waiter, flags, vexaOnly, true);
  return waiter;
}

std::map<std::string, std::shared_ptr<const QXCGDisplayReconfigObserverItem>> QXCGDisplayReconfigManager::observers()
    const {
  std::lock_guard lock(lock_);
  return {observers_.begin(), observers_.end()};
}

void QXCGDisplayReconfigManager::displayHadEventWithFlags(DisplayId display, std::uint32_t flags) {
  std::vector<std::shared_ptr<const QXCGDisplayReconfigObserverItem>> items;
  {
    std::lock_guard lock(lock_);
    // Registrations of watchers that are gone would otherwise stay for ever.
    std::erase_if(observers_, [](const auto& entry) { return entry.second->watcher().expired(); });
    items.reserve(observers_.size());
    for (const auto& [key, item] : observers_) items.push_back(item);
  }
  for (const auto& item : items) {
    // One shared bit is enough: expected flags 0x3 let a report of 0x2 through and skip 0x4.
    if (item->expectedFlags() != 0 && (item->expectedFlags() & flags) == 0) continue;
    if (item->vexaOnly() && services_.displays->vendor_number(display) != kVexaDisplayVendorNumber) continue;
    // The locked pointer keeps the watcher alive for the whole call, even if its owner releases it
    // meanwhile.
    if (auto watcher = item->watcher().lock()) watcher->displayConfigurationChanged(flags, display);
    // Reached only by reports that passed both filters, so one that does not match leaves a
    // one-shot registration in place.
    if (item->oneShot()) removeObserverItem(item);
  }
}

void QXCGDisplayConfigWatcherReconfigurationCallback(DisplayId display, std::uint32_t flags,
                                                      QXCGDisplayReconfigManager* manager) {
  if (manager == nullptr) {
    log_assertion_failure("manager != nil", "QXCGDisplayConfigWatcherReconfigurationCallback",
                          "Manager shouldn't be nil");
    return;
  }
  manager->displayHadEventWithFlags(display, flags);
}

}  // namespace framework::foundation
