/*
 * Keeps a locked table of observers and delivers each notification to those registered under its
 * name. Registering adds an entry and returns a token whose release removes that entry by id.
 * Posting gathers the matching callbacks under the lock and calls them after unlocking; the
 * recording variant stores the notification first and then posts the same way.
 */
#include "platform/foundation/notification_center.h"

#include <algorithm>

namespace platform::foundation {

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter* center = new NotificationCenter();  // never destroyed: posts may come late
  return *center;
}

NotificationRegistration NotificationCenter::addObserver(std::weak_ptr<const void> owner, std::string name,
                                                         Callback callback) {
  return add(true, std::move(owner), std::move(name), std::move(callback));
}

NotificationRegistration NotificationCenter::addObserverForName(std::string name, Callback callback) {
  return add(false, {}, std::move(name), std::move(callback));
}

NotificationRegistration NotificationCenter::add(bool owned, std::weak_ptr<const void> owner, std::string name,
                                                 Callback callback) {
  std::uint64_t id = 0;
  {
    std::lock_guard guard(table_->lock);
    id = table_->next++;
    table_->entries.push_back(Entry{id, std::move(name), owned, std::move(owner),
                                    std::make_shared<const Callback>(std::move(callback))});
  }
  // The token refers to the table weakly, so it may outlive its center; there is then nothing left
  // to remove. Its pointer is null, but the deleter still runs when the last copy goes.
  std::weak_ptr<Table> weak = table_;
  return NotificationRegistration(std::shared_ptr<void>(nullptr, [weak, id](void*) {
    if (auto table = weak.lock()) {
      std::lock_guard guard(table->lock);
      std::erase_if(table->entries, [id](const Entry& entry) { return entry.id == id; });
    }
  }));
}

void NotificationCenter::postNotification(const Notification& notification) {
  // The callbacks to call and the owners they need, kept alive for the delivery.
  std::vector<std::pair<std::shared_ptr<const void>, std::shared_ptr<const Callback>>> deliveries;
  {
    std::lock_guard guard(table_->lock);
    // One pass both gathers and prunes: returning true drops the entry, false keeps it.
    std::erase_if(table_->entries, [&](const Entry& entry) {
      if (entry.name != notification.name) return false;
      // An empty weak owner locks to null just like an expired one, so the flag is what keeps
      // unowned entries from being pruned.
      if (!entry.owned) {
        deliveries.emplace_back(nullptr, entry.callback);
        return false;
      }
      auto owner = entry.owner.lock();
      if (!owner) return true;  // the observer is gone: prune it
      deliveries.emplace_back(std::move(owner), entry.callback);
      return false;
    });
  }
  // Under the lock, a callback that posts, registers or releases would lock the same non-recursive
  // mutex again.
  for (const auto& [owner, callback] : deliveries) (*callback)(notification);
}

std::size_t NotificationCenter::observerCount() const {
  std::lock_guard guard(table_->lock);
  return table_->entries.size();
}

void RecordingNotificationCenter::postNotification(const Notification& notification) {
  {
    // Unlocked before delivery, so a callback may call posted or post again; it already finds this
    // notification in the list.
    std::lock_guard guard(lock_);
    posted_.push_back(notification);
  }
  NotificationCenter::postNotification(notification);
}

std::vector<Notification> RecordingNotificationCenter::posted() const {
  std::lock_guard guard(lock_);
  return posted_;
}

}  // namespace platform::foundation
