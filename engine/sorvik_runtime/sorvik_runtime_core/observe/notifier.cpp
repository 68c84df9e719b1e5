/*
 * Fans each store change out to bounded queues and keeps the table of registrations. Delivery
 * walks the table under a shared lock and only collects the ids of closed queues; erasing them
 * waits for the exclusive lock, under which registration also sweeps. A registration is therefore
 * found again by its id, not by its position.
 */
#include "sorvik_runtime/sorvik_runtime_core/observe/notifier.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "sorvik_utils/log.h"

namespace sorvik_runtime_core::observe::notifier {
namespace {

constexpr std::string_view kNotifierTarget = "sorvik_runtime_core::observe::notifier";

// Compares bytes without regard to key separators: the prefix "a.b" matches "a.b.c" and also
// "a.bc".
bool is_prefix(std::string_view prefix, std::string_view keypath) {
  return keypath.size() >= prefix.size() && keypath.compare(0, prefix.size(), prefix) == 0;
}

void log_disconnected(const sorvik_utils::uuid::Uuid& id) {
  sorvik_utils::log::info(kNotifierTarget, "disconnected observer (id {}) scheduled for dropping", id.to_string());
}

}  // namespace

Observer Notifier::register_observer(std::string_view prefix) {
  std::unique_lock guard(lock_);
  // Sweep registrations whose Observer is gone, so those on rarely written prefixes do not pile up.
  for (auto& [p, entry] : map_) {
    std::erase_if(entry.observers, [](const ObserverTx& o) {
      if (!o.tx.is_disconnected()) return false;
      log_disconnected(o.id);
      return true;
    });
  }
  auto& entry = map_[std::string(prefix)];
  auto [tx, rx] = sorvik_utils::channel::bounded<SharedEvent>(kQueueCapacity);
  entry.observers.push_back(ObserverTx{std::move(tx), sorvik_utils::uuid::Uuid::new_v4()});
  return Observer(std::move(rx));
}

void Notifier::notify(Event event) {
  std::vector<Removal> removals;
  std::shared_lock guard(lock_);
  auto shared = std::make_shared<const Event>(std::move(event));
  for (const auto& [prefix, entry] : map_) {
    if (!is_prefix(prefix, shared->keypath)) continue;
    for (const auto& o : entry.observers) {
      auto offered = o.tx.send_timeout(shared, kOfferWait);
      if (offered) continue;
      if (offered.error().is_timeout()) {
        // The observer loses this one event but stays registered, so later events are still
        // offered to it.
        sorvik_utils::log::warn(kNotifierTarget, "dropping event, observer took too long to catch it");
      } else {
        log_disconnected(o.id);
        removals.push_back(Removal{prefix, o.id});
      }
    }
  }
  if (removals.empty()) return;
  // The shared lock must go before the exclusive one is requested, or this thread would wait on
  // itself. Other threads may change the map in between, so each removal carries a copy of the
  // prefix and the id instead of an iterator.
  guard.unlock();
  std::unique_lock exclusive(lock_);
  remove_locked(removals);
}

// The caller must hold the lock exclusively. An id that another thread has already erased matches
// nothing, so overlapping removals have no further effect.
void Notifier::remove_locked(const std::vector<Removal>& removals) {
  for (const auto& r : removals) {
    auto it = map_.find(r.prefix);
    if (it == map_.end()) continue;
    std::erase_if(it->second.observers, [&](const ObserverTx& o) { return o.id == r.id; });
  }
}

std::size_t Notifier::registered(std::string_view prefix) const {
  std::shared_lock guard(lock_);
  auto it = map_.find(std::string(prefix));
  return it == map_.end() ? 0 : it->second.observers.size();
}

}  // namespace sorvik_runtime_core::observe::notifier
