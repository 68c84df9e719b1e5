// StateSyncObject, the base of every state node: it holds the borrowed handle of one store and
// nothing else, and hands observers of that store's key paths to the observation hub.
// StateSyncKeyAccess<Node> gives a node class the typed reads and writes by its `Keys`: the node
// declares `enum class Keys` and `static const char* keyPath(Keys)` (the full path, NUL-terminated).
#pragma once

#include <memory>
#include <string>

#include "app/libs/StateSync/key_access.h"
#include "app/libs/StateSync/state_sync_observer.h"
#include "sorvik/runtime.h"

namespace app::state_sync {

class StateSyncObject {
 public:
  // The handle is borrowed: the store outlives the node, which never frees it.
  explicit StateSyncObject(sorvik_runtime_handle* stateSync) : stateSync_(stateSync) {}
  virtual ~StateSyncObject() = default;

  sorvik_runtime_handle* stateSync() const { return stateSync_; }

  // Through StateSyncObservation::shared(), with this node's handle; main queue only. The key
  // path is always the full dotted path.
  void addObserverForRawKeyPath(const std::shared_ptr<StateSyncObserver>& observer, const std::string& keyPath) const;
  void removeObserverForRawKeyPath(const std::shared_ptr<StateSyncObserver>& observer,
                                   const std::string& keyPath) const;

 private:
  sorvik_runtime_handle* const stateSync_;
};

template <typename Node>
class StateSyncKeyAccess {
 public:
  template <typename Keys>
  bool boolValue(Keys key) const { return key_access::boolValue(store(), Node::keyPath(key)); }
  template <typename Keys>
  float f32Value(Keys key) const { return key_access::f32Value(store(), Node::keyPath(key)); }
  template <typename Keys>
  std::int32_t i32Value(Keys key) const { return key_access::i32Value(store(), Node::keyPath(key)); }
  template <typename Keys>
  std::uint8_t u8Value(Keys key) const { return key_access::u8Value(store(), Node::keyPath(key)); }
  template <typename Keys>
  std::uint32_t u32Value(Keys key) const { return key_access::u32Value(store(), Node::keyPath(key)); }
  template <typename Keys>
  std::string strValue(Keys key) const { return key_access::strValue(store(), Node::keyPath(key)); }
  template <typename Keys>
  std::optional<std::string> jsonData(Keys key) const { return key_access::jsonData(store(), Node::keyPath(key)); }
  template <typename Keys>
  sorvik_utils::json::Value jsonValue(Keys key) const { return key_access::jsonValue(store(), Node::keyPath(key)); }
  template <typename T, typename Keys>
    requires Default<T>
  T typedValue(Keys key) const {
    return key_access::typedValue<T>(store(), Node::keyPath(key));
  }

  template <typename Keys>
  void setBool(Keys key, bool value) const { key_access::setBool(store(), Node::keyPath(key), value); }
  template <typename Keys>
  void setF32(Keys key, float value) const { key_access::setF32(store(), Node::keyPath(key), value); }
  template <typename Keys>
  void setI32(Keys key, std::int32_t value) const { key_access::setI32(store(), Node::keyPath(key), value); }
  template <typename Keys>
  void setU8(Keys key, std::uint8_t value) const { key_access::setU8(store(), Node::keyPath(key), value); }
  template <typename Keys>
  void setU32(Keys key, std::uint32_t value) const { key_access::setU32(store(), Node::keyPath(key), value); }
  template <typename Keys>
  void setStr(Keys key, std::string_view value) const { key_access::setStr(store(), Node::keyPath(key), value); }
  template <typename Keys>
  void setJSONValue(Keys key, const sorvik_utils::json::Value& value) const {
    key_access::setJSONValue(store(), Node::keyPath(key), value);
  }

 private:
  sorvik_runtime_handle* store() const { return static_cast<const Node*>(this)->stateSync(); }
};

}  // namespace app::state_sync
