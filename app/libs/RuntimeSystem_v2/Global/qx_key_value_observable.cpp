/*
 * Serves declared properties by key and tells callbacks of changes. A write runs the setter and
 * then notifies; notifying copies the matching callbacks under the lock and calls them after
 * releasing it. The callback table is shared, and observation tokens refer to it weakly.
 */
#include "app/libs/RuntimeSystem_v2/Global/qx_key_value_observable.h"

#include <utility>
#include <vector>

namespace app::runtime_system {

QXKeyValueObject::QXKeyValueObject(std::string className) : className_(std::move(className)) {}

void QXKeyValueObject::declareProperty(const std::string& key, Getter getter, Setter setter) {
  // Declaring a key again replaces its accessors.
  properties_[key] = {std::move(getter), std::move(setter)};
}

std::optional<QXKeyValueObservable::QXCoreValue> QXKeyValueObject::valueForKey(const std::string& key) const {
  const auto found = properties_.find(key);
  if (found == properties_.end()) return std::nullopt;
  return found->second.getter();
}

void QXKeyValueObject::setValueForKey(const QXCoreValue& value, const std::string& key) {
  const auto found = properties_.find(key);
  if (found == properties_.end()) return;
  found->second.setter(value);
  // Comes after the setter so that a callback reading the key gets the new value. Equal values are
  // announced too.
  didChangeValueForKey(key);
}

QXKeyValueObservation QXKeyValueObject::observeValueForKey(const std::string& key, ChangeCallback callback) {
  std::uint64_t id = 0;
  {
    std::lock_guard held(callbacks_->lock);
    id = callbacks_->next++;
    callbacks_->byId.emplace(id, std::make_pair(key, std::move(callback)));
  }
  // The weak reference lets a token outlive the object; cancelling then does nothing.
  return QXKeyValueObservation([weak = std::weak_ptr<Callbacks>(callbacks_), id] {
    if (const auto callbacks = weak.lock()) {
      std::lock_guard held(callbacks->lock);
      callbacks->byId.erase(id);
    }
  });
}

void QXKeyValueObject::didChangeValueForKey(const std::string& key) const {
  // Called outside the lock, so that a callback may cancel or add observations.
  std::vector<ChangeCallback> due;
  {
    std::lock_guard held(callbacks_->lock);
    // Ids only grow, so callbacks run in the order they were added.
    for (const auto& [id, entry] : callbacks_->byId) {
      if (entry.first == key) due.push_back(entry.second);
    }
  }
  for (const auto& callback : due) callback(key);
}

}  // namespace app::runtime_system
