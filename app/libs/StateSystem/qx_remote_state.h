// The peer's facts of one protocol as last received: each protocol property answers its value or
// none. Updates come on the receiver thread; observers of a key are told before and after each
// change of it, outside the lock, so they may read the mirror. Reads from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/libs/RuntimeSystem_v2/Global/qx_key_value_observable.h"
#include "app/libs/StateSystem/Protocol/qx_state_protocols.h"
#include "framework/Foundation/qx_log_sink.h"
#include "sorvik_utils/json/value.h"

namespace app::state_system {

class QXRemoteState final : public runtime_system::QXKeyValueObject {
 public:
  using Value = sorvik_utils::json::Value;

  explicit QXRemoteState(const QXStateProtocol& protocol,
                         framework::foundation::QXLogWriter log = framework::foundation::QXLogWriter());

  const QXStateProtocol& protocol() const { return protocol_; }
  // True for every property of the protocol, received or not.
  bool respondsToProperty(const std::string& name) const;
  std::optional<Value> valueForProperty(const std::string& name) const;
  void reset();
  // "<QXRemoteState:address protocol payload>".
  std::string description() const;

  // Told before a change of the key; observeValueForKey is told after it.
  [[nodiscard]] runtime_system::QXKeyValueObservation observeWillChangeValueForKey(const std::string& key,
                                                                                  ChangeCallback callback);

  // Sets each update (a null value removes the key) and removes each named property.
  void syncWithUpdateProperties(const sorvik_utils::json::Object& updates, const std::vector<std::string>& removals);

 private:
  // The before-change announcements.
  class PriorAnnouncer final : public runtime_system::QXKeyValueObject {
   public:
    PriorAnnouncer() : QXKeyValueObject("QXRemoteState") {}
    using QXKeyValueObject::didChangeValueForKey;
  };

  const QXStateProtocol protocol_;
  framework::foundation::QXLogWriter log_;
  PriorAnnouncer prior_;
  mutable std::mutex lock_;
  sorvik_utils::json::Object payload_;
};

}  // namespace app::state_system
