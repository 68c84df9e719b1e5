/*
 * Holds the values of a protocol's properties as JSON in a map guarded by a lock, and announces
 * each change twice. An update first notifies the observers in prior_ while the old values can
 * still be read, then changes the map, then notifies the object's own observers. Both rounds run
 * outside the lock, so callbacks can read values without blocking on it.
 */
#include "app/libs/StateSystem/qx_remote_state.h"

#include <fmt/format.h>

#include <algorithm>

namespace app::state_system {

QXRemoteState::QXRemoteState(const QXStateProtocol& protocol, framework::foundation::QXLogWriter log)
    : QXKeyValueObject("QXRemoteState"), protocol_(protocol), log_(std::move(log)) {
  if (protocol_.properties.empty()) log_.assertion("_protocolProperties.count > 0", "Some properties expected");
}

// Asks the protocol, not the payload, so a property can be known here and still have no value in
// valueForProperty.
bool QXRemoteState::respondsToProperty(const std::string& name) const {
  return std::find(protocol_.properties.begin(), protocol_.properties.end(), name) != protocol_.properties.end();
}

std::optional<sorvik_utils::json::Value> QXRemoteState::valueForProperty(const std::string& name) const {
  std::lock_guard held(lock_);
  const auto found = payload_.find(name);
  if (found == payload_.end()) return std::nullopt;
  return found->second;
}

// Clears the values without notifying anyone.
void QXRemoteState::reset() {
  std::lock_guard held(lock_);
  payload_.clear();
}

std::string QXRemoteState::description() const {
  std::lock_guard held(lock_);
  std::string payload;
  sorvik_utils::json::value::write(payload, Value(payload_), sorvik_utils::json::Format::Compact);
  return fmt::format("<QXRemoteState:{} {} {}>", static_cast<const void*>(this), protocol_.name, payload);
}

runtime_system::QXKeyValueObservation QXRemoteState::observeWillChangeValueForKey(const std::string& key,
                                                                                 ChangeCallback callback) {
  return prior_.observeValueForKey(key, std::move(callback));
}

void QXRemoteState::syncWithUpdateProperties(const sorvik_utils::json::Object& updates,
                                             const std::vector<std::string>& removals) {
  std::vector<std::string> affected;
  for (const auto& [key, value] : updates) affected.push_back(key);
  // A key in both lists is announced twice in each round and ends up removed, since removals are
  // applied last.
  affected.insert(affected.end(), removals.begin(), removals.end());
  for (const auto& key : affected) prior_.didChangeValueForKey(key);
  {
    std::lock_guard held(lock_);
    for (const auto& [key, value] : updates) {
      // A null update erases the key, so a later read gives nullopt rather than a JSON null.
      if (value.is_null()) {
        payload_.erase(key);
      } else {
        payload_[key] = value;
      }
    }
    for (const auto& key : removals) payload_.erase(key);
  }
  for (const auto& key : affected) didChangeValueForKey(key);
}

}  // namespace app::state_system
